/*
 * Puts the job sheet's logic on Qt widgets and joins it to the queue window. Button clicks go to
 * the controller, which answers through the view methods here, while edits in the table go
 * straight to the data source's rows. ExternalRenderUi owns the sheet and the intake, and passes
 * dropped files and picked files to the intake, which holds the sheet's controller. Both classes
 * also poll for script lines, run the steps on the live widgets and record the outcome of each
 * line.
 */
#include "ExtRenderSheet.h"

#include <stdlib.h>

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include "QuevaneWindow.h"
#include "RQItemNode.h"
#include "Vexo_Logging.h"
#include "ui/Alert.h"
#include "ui/CellTable.h"
#include "ui/FileDrops.h"
#include "ui/Kit.h"
#include "ui/SavePanel.h"
#include "ui/Script.h"
#include "ui/ScriptWatch.h"

namespace {

// Together these address a script line: the sheet's lines are keyed by its window title, the queue
// window's by this fixed key.
const char kProgram[] = "Quevane";
const char kDropKey[] = "Quevane External";

// "label:value" of a step; false without the colon.
bool labelAndValue(const std::string& arg, std::string* label, std::string* value) {
  // Only the first colon splits, so "Range:1:20" gives the label "Range" and the value "1:20". A
  // row whose label holds a colon cannot be reached this way. Without a colon both outputs stay
  // untouched.
  const size_t colon = arg.find(':');
  if (colon == std::string::npos) return false;
  *label = arg.substr(0, colon);
  *value = arg.substr(colon + 1);
  return true;
}

ui::CellKind cellKindOf(ExtRenderCellKind kind) {
  // There is no default label, so a compiler can warn when a new kind is not mapped here. Plain
  // leaves the switch and shares the final return.
  switch (kind) {
    case ExtRenderCellKind::Text: return ui::CellKind::Text;
    case ExtRenderCellKind::CheckBox: return ui::CellKind::Check;
    case ExtRenderCellKind::CheckBoxWithMixed: return ui::CellKind::CheckMixed;
    case ExtRenderCellKind::PopUp: return ui::CellKind::PopUp;
    case ExtRenderCellKind::Plain: break;
  }
  return ui::CellKind::Plain;
}

}  // namespace

// --- the sheet ----------------------------------------------------------------------

ExtRenderSheet::ExtRenderSheet(QuevaneWindow* owner, QuevaneLink* link) : m_owner(owner), m_controller(this, link) {
  // The controller already holds this object as its view, but the widgets that the view methods
  // use exist only after build().
  build();
  ui::watchScript(this, [this] { pollScript(); });
}

// The window has no parent, so Qt would not free it with the sheet. Deleting it here takes its
// child widgets along while the controller and the other members still exist.
ExtRenderSheet::~ExtRenderSheet() { delete m_window; }

void ExtRenderSheet::build() {
  m_window = new QWidget(nullptr, Qt::Window);
  m_window->setObjectName("ExtRenderSettingsWindow");
  m_window->resize(520, 420);
  auto* layout = new QVBoxLayout(m_window);
  auto* paths = new QGridLayout;
  m_inputFile = new QLineEdit;
  m_outputFile = new QLineEdit;
  m_chooseInput = new QPushButton("Choose Input");
  m_chooseOutput = new QPushButton("Choose Output");
  paths->addWidget(new QLabel("Input file:"), 0, 0);
  paths->addWidget(m_inputFile, 0, 1);
  paths->addWidget(m_chooseInput, 0, 2);
  paths->addWidget(new QLabel("Output:"), 1, 0);
  paths->addWidget(m_outputFile, 1, 1);
  paths->addWidget(m_chooseOutput, 1, 2);
  // Widgets added to the parentless grid get m_window as their parent here, which is what ties
  // their lifetime to the window.
  layout->addLayout(paths);
  m_table = new ui::CellTable;
  m_table->setHorizontalHeaderLabels({"Parameter", "Value"});
  layout->addWidget(m_table, 1);
  auto* buttons = new QHBoxLayout;
  m_cancel = new QPushButton("Cancel");
  m_submit = new QPushButton("Submit");
  m_submit->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_submit);
  layout->addLayout(buttons);

  connect(m_chooseInput, &QPushButton::clicked, this, [this] { m_controller.chooseInput(); });
  connect(m_chooseOutput, &QPushButton::clicked, this, [this] { m_controller.chooseOutput(); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { m_controller.cancel(); });
  connect(m_submit, &QPushButton::clicked, this, [this] { m_controller.submit(); });
  // Each edit is written to its row at once, so there is no separate step that collects the
  // table's values. Check boxes and pop-ups report a number, text cells a text.
  m_table->setOnChanged([this](int row, bool isNumber, const std::string& text, long number) {
    if (!m_source) return;
    // The cast picks the value type's integer alternative, the one that
    // RenderParam::integerReading looks for first.
    if (isNumber) m_source->setObjectValue(static_cast<long long>(number), row);
    else m_source->setObjectValue(text, row);
  });
}

void ExtRenderSheet::fillTable() {
  std::vector<ui::CellRow> rows;
  // Without a source the count is 0, and setting no rows empties the table.
  const long count = m_source ? m_source->numberOfRowsInTableView() : 0;
  for (long r = 0; r < count; ++r) {
    // The table gets copies of what the row holds now. A row changed other than through the table
    // shows its new value only after another fill.
    const RenderParam* p = m_source->paramAtRowIndex(r);
    ui::CellRow row;
    row.label = p->displayName();
    row.kind = cellKindOf(ExtRenderCellKindFor(p));
    row.text = p->textReading();
    row.number = static_cast<long>(p->integerReading());
    if (row.kind == ui::CellKind::PopUp) row.items = p->popUpItems();
    rows.push_back(row);
  }
  m_table->setRows(rows);
}

void ExtRenderSheet::setTitle(const std::string& title) { m_window->setWindowTitle(QString::fromStdString(title)); }

void ExtRenderSheet::setDataSource(RenderableParamsDataSource* source) {
  // The source is borrowed and used again on every later edit, so it must be replaced or set to
  // null before it is destroyed.
  m_source = source;
  fillTable();
}

void ExtRenderSheet::setInputPath(const std::string& path) { m_inputFile->setText(QString::fromStdString(path)); }
std::string ExtRenderSheet::inputPath() { return m_inputFile->text().toStdString(); }
void ExtRenderSheet::setOutputPath(const std::string& path) { m_outputFile->setText(QString::fromStdString(path)); }
std::string ExtRenderSheet::outputPath() { return m_outputFile->text().toStdString(); }

void ExtRenderSheet::showWindow() {
  ui::Rect screen;
  // Centres within the screen's rectangle, whose origin need not be 0: with x 100, width 1440 and
  // a window 520 wide, the left edge is 100 + 920 / 2 = 560. With no screen reported the window
  // stays where it was.
  if (ui::mainScreenAvailable(&screen))
    m_window->move(int(screen.x + (screen.width - m_window->width()) / 2),
                   int(screen.y + (screen.height - m_window->height()) / 2));
  m_window->show();
  // Showing a window that is already visible does not bring it forward, so it is raised and
  // activated as well.
  m_window->raise();
  m_window->activateWindow();
  // Lines for the sheet are taken only while it is shown.
  ui::lookAtScriptSoon(this);
}

// Hiding keeps the widgets and what they hold, so the same window serves the next job.
void ExtRenderSheet::orderOut() { m_window->hide(); }

void ExtRenderSheet::endEditing() {
  // Text cells report every edit at once; ending the edit only moves the
  // focus off the field.
  if (QWidget* focus = m_window->focusWidget()) focus->clearFocus();
}

int ExtRenderSheet::runAlert(const QuevaneAlert& alert) { return m_owner->runAlert(alert); }

long ExtRenderSheet::selectedRow() { return m_table->selectedRow(); }

void ExtRenderSheet::startEditingValueOfRow(long row) { m_table->startEditing(static_cast<int>(row)); }

bool ExtRenderSheet::runOpenPanel(const std::string& title, const std::string& prompt, const std::string& folder,
                                  const std::string&, std::string* chosen) {
  ui::OpenOptions options;
  options.title = title;
  options.prompt = prompt;
  options.startFolder = folder;
  std::vector<std::string> paths;
  // Accepting the panel without a path counts as cancelling. The output is written only on
  // success, and of several paths only the first is used.
  if (!ui::openPanel(options, &paths) || paths.empty()) return false;
  *chosen = paths.front();
  return true;
}

bool ExtRenderSheet::runSavePanel(const std::string& title, const std::string& folder, const std::string& proposedName,
                                  std::string* chosen) {
  ui::SaveOptions options;
  options.title = title;
  options.startFolder = folder;
  options.proposedName = proposedName;
  return ui::savePanel(options, chosen);
}

QPushButton* ExtRenderSheet::buttonTitled(const std::string& title) const {
  // Titles are compared with the visible captions, so renaming a button also changes what script
  // lines must say.
  for (QPushButton* b : {m_chooseInput, m_chooseOutput, m_cancel, m_submit})
    if (b->text().toStdString() == title) return b;
  return nullptr;
}

bool ExtRenderSheet::applySteps(const std::string& steps) {
  // One failed step makes the whole line fail, but the steps after it still run. That is why each
  // call below stands before "&& ok": the other order would skip it after a failure.
  bool ok = true;
  for (const ui::Step& step : ui::parseSteps(steps)) {
    std::string label, value;
    if (step.name == "set" || step.name == "check" || step.name == "choose") {
      // A missing colon and an unknown label both end as row -1 and fail the step. For "check" the
      // value goes through atoi, so a text that is no number counts as 0.
      const int row = labelAndValue(step.arg, &label, &value) ? m_table->rowWithLabel(label) : -1;
      if (row < 0) ok = false;
      else if (step.name == "set") ok = m_table->setTextAt(row, value) && ok;
      else if (step.name == "check") ok = m_table->setCheckAt(row, atoi(value.c_str())) && ok;
      else ok = m_table->chooseAt(row, value) && ok;
    } else if (step.name == "select") {
      const int row = m_table->rowWithLabel(step.arg);
      if (row < 0) ok = false;
      else m_table->selectRow(row);
    } else if (step.name == "input") {
      setInputPath(step.arg);
    } else if (step.name == "output") {
      setOutputPath(step.arg);
    } else if (step.name == "press") {
      // The click goes through the same connection as a user's, so the controller has finished
      // handling it before the next step runs.
      QPushButton* b = buttonTitled(step.arg);
      if (b) b->click();
      else ok = false;
    } else if (step.name == "snapshot") {
      ui::test::snapshot(m_window, step.arg);
    } else {
      ok = false;
    }
  }
  return ok;
}

void ExtRenderSheet::pollScript() {
  // A pressed button can open an alert or a panel, and an event loop running there may call this
  // poll again. The flag makes such a nested call return instead of starting a second line inside
  // the first.
  if (m_polling || !m_window->isVisible()) return;
  const ui::ScriptAnswers answers = ui::ScriptAnswers::fromEnvironment();
  if (!answers.hasScript()) return;
  m_polling = true;
  // Read once, so every line of this round is taken and recorded under the same key even if a step
  // changes the title.
  const std::string title = m_window->windowTitle().toStdString();
  std::string steps;
  // Visibility is tested before a line is taken: once a step has closed the sheet, no further line
  // is taken until it is shown again.
  while (m_window->isVisible() && answers.take(kProgram, title, "", &steps, false)) {
    const bool ok = applySteps(steps);
    answers.record(kProgram, "window", title, steps, ok ? "done" : "failed");
  }
  m_polling = false;
}

// --- the queue window's share -------------------------------------------------------

ExternalRenderUi::ExternalRenderUi(QuevaneWindow* owner, QuevaneLink* link, const std::string& rendererFolder)
    : m_owner(owner),
      m_sheet(std::make_unique<ExtRenderSheet>(owner, link)),
      m_intake([owner](const QuevaneAlert& a) { return owner->runAlert(a); }, m_sheet->controller()) {
  // The intake was built with the sheet's controller, which works because m_sheet is declared
  // before m_intake. Members initialise in declaration order, so swapping the two would use an
  // empty pointer.
  m_intake.setupExternalRenderTypes(rendererFolder);
  // Files dropped on the queue window (its drop overlay shows while they
  // are dragged over it).
  owner->onFilesDropped = [this](const std::vector<std::string>& paths) {
    if (paths.empty()) {
      m_owner->runAlert({"Paste Error", "Sorry, but the past operation failed", {"OK"}});
      return;
    }
    m_intake.addFilesToQueue(paths);
  };
  ui::watchScript(this, [this] { pollScript(); });
}

// The callback captures this object and would dangle if it stayed set. The queue window must
// therefore still exist at this point.
ExternalRenderUi::~ExternalRenderUi() { m_owner->onFilesDropped = nullptr; }

void ExternalRenderUi::addExternalRenderJob() {
  m_intake.addExternalRenderJob([](const std::string& title, const std::string& prompt, std::string* chosen) {
    ui::OpenOptions options;
    options.title = title;
    options.prompt = prompt;
    std::vector<std::string> paths;
    // Only a cancelled panel returns false. One accepted without a path returns true with an empty
    // text, which is left for the intake to handle.
    if (!ui::openPanel(options, &paths)) return false;
    *chosen = paths.empty() ? std::string() : paths.front();
    return true;
  });
}

QIcon ExternalRenderUi::iconFor(const RQItemNode* node) {
  const std::string* type = node ? node->getProjectType() : nullptr;
  if (!type || type->empty()) return QIcon();
  // Icons are looked up once per type name. A type with no path or an unloadable picture is stored
  // as a null icon too, so it is not tried again for every row.
  auto it = m_icons.find(*type);
  if (it != m_icons.end()) return it->second;
  const std::string path = m_intake.iconPathForRenderer(*type);
  QIcon icon;
  if (!path.empty()) {
    QPixmap picture;
    if (picture.load(QString::fromStdString(path))) icon = QIcon(picture);
  }
  m_icons[*type] = icon;
  return icon;
}

bool ExternalRenderUi::isListed(const std::string& text) const {
  auto* list = m_owner->window()->findChild<QTreeView*>("queuedItems");
  // If the view is not found the model is null, the loop does not start and the answer is false.
  QAbstractItemModel* model = list ? list->model() : nullptr;
  for (int r = 0; model && r < model->rowCount(); ++r) {
    const QModelIndex index = model->index(r, 0);
    // The text may stand anywhere in the first column. A matching row without an icon does not end
    // the search, as a later match may have one.
    if (model->data(index).toString().toStdString().find(text) == std::string::npos) continue;
    const QIcon icon = qvariant_cast<QIcon>(model->data(index, Qt::DecorationRole));
    if (!icon.isNull()) return true;
  }
  return false;
}

void ExternalRenderUi::pollScript() {
  const ui::ScriptAnswers answers = ui::ScriptAnswers::fromEnvironment();
  if (!answers.hasScript()) return;
  std::string steps;
  // Unlike the sheet's lines, these are taken whether or not the sheet is shown.
  while (answers.take(kProgram, kDropKey, "", &steps, false)) {
    bool ok = true;
    for (const ui::Step& step : ui::parseSteps(steps)) {
      if (step.name == "listed") {
        ok = isListed(step.arg) && ok;
        continue;
      }
      if (step.name != "drop") {
        ok = false;
        continue;
      }
      // Called before "&& ok", so the drop takes place even when an earlier step of the line
      // failed.
      ok = ui::FileDropTarget::simulateDrop(m_owner->window(), ui::splitList(step.arg)) && ok;
    }
    answers.record(kProgram, "window", kDropKey, steps, ok ? "done" : "failed");
  }
}
