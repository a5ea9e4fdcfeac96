/*
 * Builds the tool's window with its four panes, the package form and the build's progress panel,
 * and implements the views that the form's controller and the package controller work through.
 * What the user types goes to prefs_; Make Package leaves prefs_ as a notification, and the
 * package controller that answers it comes back through runSavePanel, runProgressPanel,
 * closeProgressPanel and showAlert. The progress session is reset in runSavePanel, before a build
 * can end it. busy_ is set when the progress panel runs and cleared once the closing alert is
 * gone.
 */
#include "SupportToolWindow.h"

#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>

#include "ui/App.h"
#include "ui/Kit.h"
#include "ui/MenuBar.h"
#include "ui/Notifications.h"

namespace supportui {

namespace {

// The user's full name: the first field of the account's comment, else the
// login name.
std::string fullUserName() {
  // getpwuid returns storage that later calls may overwrite, so the fields are copied into
  // strings. "Full Name,Room 4" gives "Full Name"; without a comma the whole field is used. A user
  // without an account entry gets an empty name.
  struct passwd* pw = getpwuid(getuid());
  if (!pw) return std::string();
  std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
  gecos = gecos.substr(0, gecos.find(','));
  return gecos.empty() ? std::string(pw->pw_name ? pw->pw_name : "") : gecos;
}

void darkBackground(QWidget* w) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, grey(0.27));
  w->setPalette(p);
}

// Changes a single role in a copy of the palette, so the widget's other colours stay as they were.
void lightText(QWidget* w, double white) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, grey(white));
  w->setPalette(p);
}

QLabel* label(NSDarkView* parent, const QString& text, int x, int y, int w, int h, int px = 11, bool bold = false) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setFont(ui::font(bold ? ui::FontKind::Bold : ui::FontKind::System, px));
  l->setGeometry(x, y, w, h);
  parent->addSubview(l);
  return l;
}

DarkButton* darkButton(QWidget* parent, const QString& title, int x, int y, int w, int h) {
  auto* b = new DarkButton(title, parent);
  b->setGeometry(x, y, w, h);
  return b;
}

}  // namespace

// The attachments table over the controller's live list.
class AttachmentsModel : public QAbstractTableModel {
 public:
  // Holds the controller by reference and copies nothing, so the controller must outlive the
  // model, and the view learns of a changed list only through reload.
  explicit AttachmentsModel(AmbrelSupportPrefsController& prefs) : prefs_(prefs) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : prefs_.numberOfRows();
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    const std::string column = index.column() == 0 ? "filename" : "filepath";
    // The tooltip repeats the cell's text, so a long path that the column cuts off can still be
    // read in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
      return QString::fromStdString(prefs_.objectValue(column, index.row()));
    // The row is checked again because the list is live: an index from before a removal could
    // otherwise ask for the path of a row that is gone.
    if (role == Qt::DecorationRole && index.column() == 0 && index.row() < prefs_.numberOfRows()) {
      // The system's icon for the file, 16 x 16.
      const QString path = QString::fromStdString(prefs_.objectValue("filepath", index.row()));
      return QFileIconProvider().icon(QFileInfo(path)).pixmap(16, 16);
    }
    return QVariant();
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal) return QVariant();
    if (role == Qt::DisplayRole) return section == 0 ? QString("File") : QString("Location");
    if (role == Qt::UserRole) return section == 0 ? QString("filename") : QString("filepath");
    return QVariant();
  }
  void reload() {
    beginResetModel();
    endResetModel();
  }

 private:
  AmbrelSupportPrefsController& prefs_;
};

AmbrelSupportPrefsWindow::AmbrelSupportPrefsWindow()
    : prefs_(new AmbrelSupportPrefsController(*this, fullUserName())) {
  // prefs_ is created in the initialiser list, before the panels, because buildPackagePanel hands
  // it to the attachments model and the form's buttons call it.
  buildPanes();
  buildPackagePanel();
  buildProgressPanel();
  buildMenuBar();
  // A package request goes out as the notification "MakePackage".
  prefs_->setMakePackageHandler([](AmbrelSupportPrefsController& p) {
    // The address is sent as text. With 64-bit pointers it takes at most 18 characters, "0x" and
    // 16 digits, plus the closing zero, so 32 bytes are enough.
    char address[32];
    snprintf(address, sizeof address, "%p", static_cast<void*>(&p));
    // The sender is the controller itself, the same object the program's main function names when
    // it registers its observer.
    ui::Notifications::shared().post(kSupportMakePackageNotification, &p, {{kSupportPrefWindowKey, address}});
  });
}

AmbrelSupportPrefsWindow::~AmbrelSupportPrefsWindow() {
  // Both panels were created without a parent, so nothing else deletes them. The package panel
  // takes the attachments table and its model along while prefs_, which the model refers to, still
  // exists.
  delete packageWindow_;
  delete progressPanel_;
  // The panes leave the window first; each is deleted once, by its owner.
  for (QWidget* pane : {infoView_, editorView_, maintenanceView_, supportView_})
    if (pane) pane->setParent(nullptr);
  // Only the two plain views are deleted here. The renderer and maintenance views belong to their
  // pane objects, whose destructors delete a view without a parent; that is why each pane was
  // detached above.
  delete infoView_;
  delete supportView_;
}

std::vector<QWidget*> AmbrelSupportPrefsWindow::scriptableWindows() const { return {packageWindow_, window()}; }

// These identifiers are also the strings that showPane compares and the menu actions pass, so a
// renamed pane has to be changed in each place.
void AmbrelSupportPrefsWindow::setupToolbar() {
  addView(infoView_, "Information");
  addView(editorView_, "3D Renderers");
  addView(maintenanceView_, "Maintenance");
  addView(supportView_, "Support");
}

// The menu bar's pane items: Information, Maintenance and Support.
void AmbrelSupportPrefsWindow::buildMenuBar() {
  ui::MenuBar& bar = window()->menuBar();
  QMenu* view = bar.addMenu("View");
  bar.addItem(view, "Information", "doInfo:", "", [this] { doInfo(); });
  bar.addItem(view, "Maintenance", "doMaintenance:", "", [this] { doMaintenance(); });
  bar.addItem(view, "Support", "doSupport:", "", [this] { doSupport(); });
}

void AmbrelSupportPrefsWindow::doSupport() { showPane("Support"); }
void AmbrelSupportPrefsWindow::doMaintenance() { showPane("Maintenance"); }
void AmbrelSupportPrefsWindow::doInfo() { showPane("Information"); }

void AmbrelSupportPrefsWindow::showPane(const std::string& identifier) {
  // The band's highlight follows the pane, as with a click on its button.
  const std::vector<std::string>& ids = toolbarIdentifiers();
  // An identifier that is not in the toolbar leaves the highlight as it was, while the display
  // call below is still made with it.
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == identifier) window()->toolbar()->setSelectedIdx(static_cast<int>(i));
  displayViewForIdentifier(identifier, true);
}

void AmbrelSupportPrefsWindow::buildPanes() {
  auto* info = new NSDarkView();
  info->resize(500, 220);
  label(info, "AmbrelSupportTool", 20, 20, 460, 24, 16, true);
  label(info,
        "Collects logs, settings and system information into a support package, resets stored state, "
        "and sets the executables of external 3D renderers.",
        20, 56, 460, 60);
  infoView_ = info;

  // The pane object is kept for its logic and only its view is shown in the window; the two must
  // not be separated, since the view's buttons call into the object.
  renderers_.reset(new RendererPane());
  editorView_ = renderers_->view();
  maintenance_.reset(new MaintenancePane());
  maintenanceView_ = maintenance_->view();

  auto* support = new NSDarkView();
  support->resize(500, 200);
  label(support, "Support", 20, 16, 460, 20, 13, true);
  label(support,
        "Create a support package holding your logs, settings and a description of this system, "
        "with a comment and files of your own, and send it to Halcyra Software.",
        20, 44, 460, 60);
  auto* create = darkButton(support, "Create Support Package...", 20, 120, 200, 26);
  QObject::connect(create, &QPushButton::clicked, [this] { prefs_->createSupportPackage(); });
  auto* privacy = darkButton(support, "Privacy Information", 232, 120, 160, 26);
  QObject::connect(privacy, &QPushButton::clicked, [this] { prefs_->showPrivacyInfo(); });
  supportView_ = support;
}

// Creates the form once, hidden and without a parent; showPackagePanel fills and shows it later.
// Its title bar has no close button, so the form is left through its own buttons, which go through
// prefs_.
void AmbrelSupportPrefsWindow::buildPackagePanel() {
  auto* panel = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  panel->setWindowTitle("Support Package");
  panel->setFixedSize(520, 470);
  darkBackground(panel);
  auto text = [panel](const QString& t, int x, int y, int w) {
    auto* l = new QLabel(t, panel);
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(x, y, w, 20);
    lightText(l, 0.8);
    return l;
  };
  auto field = [panel](const QString& name, int x, int y, int w) {
    auto* e = new QLineEdit(panel);
    e->setObjectName(name);
    e->setGeometry(x, y, w, 22);
    return e;
  };
  text("Name:", 20, 20, 90);
  userNameField_ = field("Name", 110, 20, 390);
  text("Company:", 20, 50, 90);
  companyField_ = field("Company", 110, 50, 390);
  text("E-mail:", 20, 80, 90);
  emailField_ = field("E-mail", 110, 80, 390);
  text("Comment:", 20, 112, 90);
  textView_ = new QPlainTextEdit(panel);
  textView_->setObjectName("Comment");
  textView_->setGeometry(110, 112, 390, 100);
  text("Attachments:", 20, 222, 90);
  attachmentsModel_ = new AttachmentsModel(*prefs_);
  attachmentsModel_->setParent(panel);  // the panel owns the model
  attachments_ = new QTableView(panel);
  attachments_->setModel(attachmentsModel_);
  attachments_->setGeometry(110, 222, 390, 150);
  attachments_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several rows can be selected at once, which is why selectedAttachmentRows returns a list.
  attachments_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  attachments_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  attachments_->setItemDelegateForColumn(0, new ImageAndTextCell(attachments_));
  attachments_->setFocusPolicy(Qt::NoFocus);  // no focus ring
  attachments_->verticalHeader()->hide();
  attachments_->verticalHeader()->setDefaultSectionSize(20);
  attachments_->horizontalHeader()->setStretchLastSection(true);
  attachments_->setColumnWidth(0, 140);
  attachments_->setIconSize(QSize(16, 16));
  auto* add = darkButton(panel, "Add...", 110, 380, 80, 24);
  QObject::connect(add, &QPushButton::clicked, [this] { prefs_->addAttachment(); });
  auto* remove = darkButton(panel, "Remove", 198, 380, 80, 24);
  QObject::connect(remove, &QPushButton::clicked, [this] { prefs_->removeAttachment(); });
  auto* privacy = darkButton(panel, "Privacy Information", 20, 428, 140, 26);
  QObject::connect(privacy, &QPushButton::clicked, [this] { prefs_->showPrivacyInfo(); });
  auto* cancel = darkButton(panel, "Cancel", 300, 428, 90, 26);
  QObject::connect(cancel, &QPushButton::clicked, [this] { prefs_->cancelPackageCreation(); });
  auto* make = darkButton(panel, "Make Package", 400, 428, 100, 26);
  QObject::connect(make, &QPushButton::clicked, [this] { prefs_->makePackage(); });

  // editingFinished comes on Return or when the field loses focus, not with each key, so a
  // half-typed e-mail address is not checked.
  for (QLineEdit* e : {userNameField_, companyField_, emailField_})
    QObject::connect(e, &QLineEdit::editingFinished, [this, e] { commitField(e); });
  // The comment is passed on at every change, as this widget has no editingFinished signal. An
  // empty text becomes nullopt, so the package request can tell "no comment" from a comment.
  QObject::connect(textView_, &QPlainTextEdit::textChanged, [this] {
    const QString t = textView_->toPlainText();
    prefs_->setComment(t.isEmpty() ? std::nullopt : std::optional<std::string>(t.toStdString()));
  });
  packageWindow_ = panel;
}

// Passes one field's text to prefs_, with empty text as nullopt. Name and company are simply set;
// the e-mail address can be refused, and the field is then put back.
void AmbrelSupportPrefsWindow::commitField(QLineEdit* field) {
  const QString t = field->text();
  std::optional<std::string> value = t.isEmpty() ? std::nullopt : std::optional<std::string>(t.toStdString());
  if (field == userNameField_) {
    prefs_->setUserName(value);
  } else if (field == companyField_) {
    prefs_->setCompany(value);
  } else if (field == emailField_) {
    // Leaving the field without a change also ends up here, so an equal value returns before it is
    // checked and no alert can appear for it.
    if (prefs_->email() == value) return;
    SupportValidationError error;
    if (!prefs_->commitEmail(value, &error)) {
      // The refused address is not taken: the field shows the kept value.
      runAlert(packageWindow_, error.description, "", {"Ok"});
      // setText does not emit editingFinished, so putting the old address back does not start
      // another commit. With no kept address the field becomes empty.
      emailField_->setText(QString::fromStdString(prefs_->email().value_or("")));
    }
  }
}

void AmbrelSupportPrefsWindow::buildProgressPanel() {
  auto* panel = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  panel->setWindowTitle("Creating Support Package");
  panel->setFixedSize(360, 90);
  darkBackground(panel);
  auto* l = new QLabel("Creating the support package...", panel);
  l->setGeometry(20, 16, 320, 20);
  lightText(l, 0.8);
  auto* bar = new QProgressBar(panel);
  bar->setRange(0, 0);  // indeterminate, animating
  bar->setTextVisible(false);
  bar->setGeometry(20, 48, 320, 16);
  progressPanel_ = panel;
  // One session serves each build; runSavePanel resets it for the next.
  progressSession_.reset(new ModalSession(panel));
}

// ---- SupportPaneView ----

bool AmbrelSupportPrefsWindow::isPackagePanelVisible() { return packageWindow_->isVisible(); }

// Fills the form from prefs_ each time, so text that was never committed is replaced by the stored
// values. Missing values show as empty fields.
void AmbrelSupportPrefsWindow::showPackagePanel() {
  userNameField_->setText(QString::fromStdString(prefs_->userName().value_or("")));
  companyField_->setText(QString::fromStdString(prefs_->company().value_or("")));
  emailField_->setText(QString::fromStdString(prefs_->email().value_or("")));
  {
    // Without the blocker, setting the text would emit textChanged and write the comment straight
    // back to prefs_. The line edits need none, as setText does not trigger their commit.
    const QSignalBlocker block(textView_);
    textView_->setPlainText(QString::fromStdString(prefs_->comment().value_or("")));
  }
  ui::Rect avail;
  // Centres the 520 x 470 panel in the available area: in 1440 x 900 at (0, 0) it goes to (460,
  // 215). Without a known screen area it keeps its position.
  if (ui::mainScreenAvailable(&avail))
    packageWindow_->move(static_cast<int>(avail.x + (avail.width - packageWindow_->width()) / 2),
                         static_cast<int>(avail.y + (avail.height - packageWindow_->height()) / 2));
  packageWindow_->show();
  // Showing a panel that is already visible does nothing, so raising and activating it brings it
  // forward from behind another window.
  packageWindow_->raise();
  packageWindow_->activateWindow();
}

void AmbrelSupportPrefsWindow::hidePackagePanel() { packageWindow_->hide(); }

void AmbrelSupportPrefsWindow::reloadAttachments() { attachmentsModel_->reload(); }

// Qt does not promise an order for the selected rows, so they are sorted: rows picked as 4 and
// then 1 are returned as 1, 4. No selection gives an empty list.
std::vector<int> AmbrelSupportPrefsWindow::selectedAttachmentRows() {
  std::vector<int> rows;
  for (const QModelIndex& i : attachments_->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void AmbrelSupportPrefsWindow::deselectAllAttachments() { attachments_->clearSelection(); }

// Runs the panel modally over the package form and calls done exactly once before returning: with
// true and the paths, or with false and an empty list after a cancel.
void AmbrelSupportPrefsWindow::runAttachPanel(
    const SupportOpenPanelOptions& options,
    std::function<void(bool ok, const std::vector<std::string>& paths)> done) {
  PanelOptions o;
  o.title = options.title;
  o.prompt = options.prompt;
  o.chooseFiles = options.canChooseFiles;
  o.chooseDirectories = options.canChooseDirectories;
  o.multiple = options.allowsMultipleSelection;
  o.createDirectories = options.canCreateDirectories;
  std::optional<std::vector<std::string>> chosen = runOpenPanel(packageWindow_, o);
  if (chosen)
    done(true, *chosen);
  else
    done(false, {});
}

// The form controller's alert, with a button text of its choice. The overload with two arguments
// below serves the package build and also ends the busy state.
void AmbrelSupportPrefsWindow::showAlert(const std::string& title, const std::string& message,
                                         const std::string& button) {
  runAlert(window(), title, message, {button});
}

// ---- SupportPackageControllerView ----

std::optional<std::string> AmbrelSupportPrefsWindow::runSavePanel(const std::string& directory,
                                                                  const std::string& fileName) {
  // A new build: the progress session starts afresh.
  progressSession_->reset();
  PanelOptions o;
  o.directory = directory;
  o.fileName = fileName;
  o.createDirectories = true;
  // The qualified name reaches the free function; the plain name would find this member. A
  // cancelled panel comes back as an empty optional.
  return supportui::runSavePanel(window(), o);
}

void AmbrelSupportPrefsWindow::runProgressPanel() {
  // Set before the modal loop starts, because the loop still runs timers, and the script timer
  // must already find the window busy.
  busy_ = true;
  ui::Rect avail;
  if (ui::mainScreenAvailable(&avail))
    progressPanel_->move(static_cast<int>(avail.x + (avail.width - progressPanel_->width()) / 2),
                         static_cast<int>(avail.y + (avail.height - progressPanel_->height()) / 2));
  record("panel", "Creating Support Package", "", "shown");
  // The session is deliberately not reset here: a short build may call closeProgressPanel before
  // this line, and a reset would lose that end and leave the panel up with nothing to close it.
  progressSession_->run();
}

void AmbrelSupportPrefsWindow::closeProgressPanel() { progressSession_->end(0); }

void AmbrelSupportPrefsWindow::showAlert(const std::string& title, const std::string& message) {
  // Called from the build thread: the alert runs on the main thread, and
  // the tool is idle again once it is gone.
  const bool shown = ui::runOnMainAndWait([this, title, message] {
    // The title and message are captured by copy, and busy_ is cleared after the modal alert
    // returns, so scripted lines are not taken while it is up.
    runAlert(window(), title, message, {"Ok"});
    busy_ = false;
  });
  // When the alert could not be run on the main thread, the lambda did not clear the flag, so it
  // is cleared here; otherwise the window would count as busy for good.
  if (!shown) busy_ = false;
}

}  // namespace supportui
