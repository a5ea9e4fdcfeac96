/*
 * Builds the Qt menu, about window, notices and password panel, and ties them to the controller in
 * both directions. Menu clicks go through StatusIconActions or the panels, while the controller's
 * changes come back through the view's setters, which alter the widgets and mostly write a line to
 * the test record. The constructor builds the widgets before a controller exists; connect() then
 * supplies it and attaches the handlers that need it, so it has to run before the menu is used.
 * Pictures come from loadImages(), which has to precede the first picture shown. Password answers
 * bypass the actions and go out through the raw writer.
 */
#include "StatusIconViews.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <list>
#include <vector>

#include "QuevaneStartup.h"
#include "StatusIconActions.h"
#include "StatusIconAnswer.h"
#include "StatusIconPanels.h"
#include "StatusNotices.h"
#include "Toaster/ToastViews.h"
#include "ui/Desktop.h"
#include "ui/FloatingPanel.h"
#include "ui/PanelControls.h"
#include "Vexo_Logging.h"
#include "ui/App.h"
#include "ui/Kit.h"
#include "ui/Script.h"
#include "ui/StatusItem.h"

void UiMainThread::runAndWait(const std::function<void()>& fn) { ui::runOnMainAndWait(fn); }

void UiMainThread::post(const std::function<void()>& fn) { ui::post(fn); }

namespace {

// The position is the state number that setImage() takes, and loadImages() fills the slots in the
// same order. showStartPicture() relies on red being at 2.
const char* const kStateImages[4] = {"idle_ap2", "green_ap2", "red_ap2", "yellow_ap2"};
const char* const kProgram = "AmbrelStatusIcon";

// A PNG of the window only when the run asks for snapshots.
void snap(QWidget* w, const std::string& name) {
  // An unset and an empty variable both mean no snapshots.
  const char* dir = getenv("AMBREL_UI_SNAPSHOTS");
  if (dir && *dir) ui::test::snapshot(w, name);
}

// The text alone passes through ui::printable; kind, key and answer are recorded as given.
void record(const std::string& kind, const std::string& key, const std::string& text,
            const std::string& answer = "") {
  ui::ScriptAnswers::fromEnvironment().record(ui::programName(), kind, key, ui::printable(text), answer);
}

// The proxy password panel: title, prompt, user name and a password field
// whose content never outlives the answer.
class PasswordPanel : public QDialog {
 public:
  // The panel is not modal and is never run with exec(): open() returns at once and the result
  // arrives later through m_answer. The prompt is plain text, so markup in a request is shown
  // literally instead of being rendered.
  PasswordPanel() : QDialog(nullptr, Qt::Dialog) {
    setModal(false);
    auto* grid = new QGridLayout(this);
    prompt = new QLabel(this);
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWordWrap(true);
    grid->addWidget(prompt, 0, 0, 1, 2);
    grid->addWidget(new QLabel("Name:", this), 1, 0);
    user = new QLineEdit(this);
    grid->addWidget(user, 1, 1);
    grid->addWidget(new QLabel("Password:", this), 2, 0);
    password = new ui::SecureField(this);
    grid->addWidget(password, 2, 1);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton("Cancel", this);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    grid->addLayout(buttons, 3, 0, 1, 2);
    QObject::connect(ok, &QPushButton::clicked, [this] { answer(true); });
    QObject::connect(cancel, &QPushButton::clicked, [this] { answer(false); });
    m_scriptPoll.setInterval(100);
    QObject::connect(&m_scriptPoll, &QTimer::timeout, [this] { lookForScriptedAnswer(); });
  }

  void open(const std::string& title, const std::string& text, const std::string& userName) {
    // Nothing of the later request is kept: the title, prompt and typed text on screen stay as
    // they are, and one answer is sent for both.
    if (isVisible()) return;  // the answer serves the earlier request
    setWindowTitle(QString::fromStdString(title));
    prompt->setText(QString::fromStdString(text));
    user->setText(QString::fromStdString(userName));
    password->wipe();
    // Kept because the script lookup and the record of the answer identify the panel by them after
    // open() has returned.
    m_title = title;
    m_prompt = text;
    // The size has to be settled before the move, since centring uses the panel's own rectangle.
    adjustSize();
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    snap(this, "AmbrelStatusIcon-password-shown");
    record("panel", title, text, "shown");
    // The script is tried once straight away. The timer starts only if that left the panel open,
    // because a scripted press has already hidden it; otherwise the script is asked again every
    // 100 ms until it has a line for this panel.
    if (ui::ScriptAnswers::fromEnvironment().hasScript()) {
      lookForScriptedAnswer();
      if (isVisible()) m_scriptPoll.start();
    }
  }

  QLabel* prompt;
  QLineEdit* user;
  ui::SecureField* password;

 protected:
  // Qt calls this for Escape and for the window's close button, so both count as Cancel and the
  // requester still gets an answer.
  void reject() override { answer(false); }

 private:
  // Plays the script's steps on the panel, if a line for this title and prompt is available;
  // otherwise it returns and the next timer tick tries again. Once a line is taken, polling stops
  // even if it has no press step, and the panel then stays open with the fields filled in.
  void lookForScriptedAnswer() {
    std::string steps;
    if (!ui::ScriptAnswers::fromEnvironment().take(kProgram, m_title, m_prompt, &steps)) return;
    m_scriptPoll.stop();
    bool pressed = false, ok = false;
    for (const ui::Step& s : ui::parseSteps(steps)) {
      if (s.name == "set") {
        // Only the first colon separates field and value, so "password:a:b" sets the password to
        // "a:b". Without a colon the whole argument is the field name and the value is empty.
        const size_t colon = s.arg.find(':');
        const std::string field = s.arg.substr(0, colon);
        const QString value = QString::fromStdString(colon == std::string::npos ? "" : s.arg.substr(colon + 1));
        if (field == "user") user->setText(value);
        else if (field == "password") password->setText(value);
      } else if (s.name == "press") {
        pressed = true;
        // A press of anything other than these two spellings of OK counts as Cancel. If there are
        // several presses, the last one decides.
        ok = s.arg == "OK" || s.arg == "index:1";
      } else if (s.name == "snapshot") {
        ui::test::snapshot(this, s.arg);
      }
    }
    steps.assign(steps.size(), '\0');
    // The press takes effect after the loop, so set and snapshot steps that follow it in the line
    // still act on the open panel.
    if (pressed) answer(ok);
  }

  // The common end of buttons, Escape, close and script. The panel is hidden before m_answer runs,
  // so a new request made from inside the callback is not turned away by the visibility test in
  // open(). The record gets the title and the button but neither name nor password. The callback
  // may use the secret only during the call, as it is wiped right after.
  void answer(bool ok) {
    m_scriptPoll.stop();
    std::string name = user->text().toStdString();
    std::string secret = password->takeText();
    hide();
    record("panel", m_title, "", ok ? "OK" : "Cancel");
    if (m_answer) m_answer(ok, name, secret);
    wipeText(&secret);
  }

 public:
  // Receives OK or Cancel, the name and the password. QtStatusIconView's constructor sets it;
  // while it is empty, an answer just closes the panel.
  std::function<void(bool, const std::string&, const std::string&)> m_answer;

 private:
  QTimer m_scriptPoll;
  std::string m_title;
  std::string m_prompt;
};

}  // namespace

// The order of members matters, as they are destroyed from last to first: panels go before the
// actions they point to, and progress goes before the toaster and scheduler it was given. The
// QAction and QLabel pointers are not owned here; they belong to the menus and the about window.
// The controller is not owned either and must outlive the view's use of it.
struct QtStatusIconView::Impl {
  AmbrelStatusIcon* controller = nullptr;
  std::function<void(const std::string&)> raw;
  ui::StatusItem item;
  QImage images[4];
  QImage aboutImage;
  QMenu menu;
  QAction* showStatus = nullptr;
  QAction* enable = nullptr;
  QAction* renderSubmenu = nullptr;
  QAction* spec = nullptr;
  QAction* popups = nullptr;
  QAction* movePlayhead = nullptr;
  QAction* about = nullptr;
  QAction* update = nullptr;
  std::vector<QAction*> preview, render, performance;
  std::unique_ptr<QWidget> aboutWindow;
  QLabel* aboutBackground = nullptr;
  QLabel* versionField = nullptr;
  std::unique_ptr<PasswordPanel> passwordPanel;
  QAction* renderStatusItem = nullptr;
  std::vector<QAction*> defaultSpec;
  ui::TimerScheduler scheduler;
  std::unique_ptr<Toaster> toaster;
  std::unique_ptr<JobProgressNotice> progress;
  std::unique_ptr<StatusIconActions> actions;
  std::unique_ptr<StatusIconPanels> panels;
  int noticeCount = 0;
  int progressCount = 0;

  // What the record and the snapshots of a test run see of the notices.
  void noticeEvent(const std::string& event, ToastWindow* notice, QWidget* window) {
    // The notice's real type decides the key and the text: a progress notice is recorded with
    // header and message on two lines, a pop-up with its message alone.
    const bool isProgress = dynamic_cast<ToastProgressWindow*>(notice) != nullptr;
    const std::string key = isProgress ? "progress" : "popup";
    const std::string text = isProgress ? notice->header() + "\n" + notice->message() : notice->message();
    // The picture is saved before the event is recorded, so a reader of the
    // record finds the picture of every notice recorded as shown.
    if (isProgress && event != "gone") snap(window, "AmbrelStatusIcon-progress-" + std::to_string(++progressCount));
    else if (event == "shown") snap(window, "AmbrelStatusIcon-notice-" + std::to_string(++noticeCount));
    if (event == "shown") {
      // The size is cut to whole numbers, so 280.6 by 64 is recorded as "shown 280x64".
      const ui::Size size = notice->getWindowSize();
      record("notice", key, text,
             "shown " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    } else {
      record("notice", key, event == "gone" ? "" : text, event);
    }
  }

  std::unique_ptr<ToastWindowView> makeView(bool isProgress) {
    return makeToastView(isProgress, [this](const std::string& e, ToastWindow* n, QWidget* w) { noticeEvent(e, n, w); });
  }

  void buildNotices() {
    toaster = std::make_unique<Toaster>(&scheduler, [] {
      ToasterScreen s;
      ui::mainScreenFrame(&s.width, &s.height, &s.statusBarThickness);
      return s;
    });
  }

  void buildProgress() {
    // These callbacks are created in the constructor, before connect() supplies the controller, so
    // they must cope with null: the values then keep their defaults and pop-ups count as disabled.
    // The values are read from the controller at each call, so the notice sees the current state.
    progress = std::make_unique<JobProgressNotice>(
        [this] {
          StatusProgressValues v;
          if (!controller) return v;
          v.activity = controller->activity();
          v.rqItem = controller->renderQueueItem();
          v.progress = controller->progress();
          v.total = controller->totalFrames();
          v.completed = controller->completedFrames();
          v.pending = controller->pendingFrames();
          v.compName = controller->compName();
          return v;
        },
        [this] { return controller && controller->arePopupsEnabled(); }, toaster.get(), &scheduler,
        [this]() -> std::unique_ptr<ToastWindowView> { return makeView(true); },
        [this](bool on) { showStatus->setEnabled(on); });
  }

  void startSibling(bool stowbay) {
    const StatusIconActions::Starter start = [](const std::string& program, const std::vector<std::string>& args) {
      return ui::desktop::spawnDetached(program, args);
    };
    if (stowbay) actions->launchStowbay(start);
    else actions->launchSupportApp(start);
  }

  void openPage(const std::string& url) {
    vexo_logDev("Launching <%s>", url.c_str());
    if (!ui::desktop::openUrl(url)) vexo_log("Unable to open <%s>", url.c_str());
  }

  // The menu items whose actions need the controller, once it is known.
  void connectActions() {
    // Call once per view, from connect(): a second call would attach each handler again and run it
    // twice per click. The actions come first because the panels keep a pointer to them.
    actions = std::make_unique<StatusIconActions>(controller);
    panels = std::make_unique<StatusIconPanels>(controller, actions.get());
    // Preview, render and default spec each have three items, and an item's position is the option
    // number passed to the action.
    for (int i = 0; i < 3; ++i) {
      QObject::connect(preview[i], &QAction::triggered, [this, i] {
        actions->preview(i);
        // Qt has already ticked the clicked item by now. Setting the ticks from the controller
        // makes the menu show the option in force: if item 2 was clicked but the option is still
        // 0, the tick returns to item 0. The render and default spec handlers do the same.
        checks(preview, controller->previewOption(), "preview");
      });
      QObject::connect(render[i], &QAction::triggered, [this, i] {
        actions->render(i);
        checks(render, controller->renderOption(), "render");
      });
      QObject::connect(defaultSpec[i], &QAction::triggered, [this, i] {
        actions->setDefaultSpeculativeOperationMode(i);
        checks(defaultSpec, controller->specOption(), "default-spec");
      });
    }
    // The current title goes along because it says which way to switch, as in "Disable Spec
    // Operations". The pop-ups item works likewise.
    QObject::connect(spec, &QAction::triggered, [this] { actions->toggleSpeculativeOperationMode(spec->text().toStdString()); });
    QObject::connect(popups, &QAction::triggered, [this] { actions->togglePopups(popups->text().toStdString()); });
    QObject::connect(movePlayhead, &QAction::triggered, [this] {
      // Qt flips the tick of a checkable item before this handler runs. It is set back to the
      // controller's state first, and setMovePlayheadChecked() moves it when the controller
      // reports a change.
      movePlayhead->setChecked(controller->isMovePlayheadEnabled());
      actions->toggleMovePlayhead();
    });
    QObject::connect(performance[0], &QAction::triggered, [this] {
      const bool warn = actions->wantsMaxPerfWarning();
      // The click alone does not move the tick: it goes back to the level the controller reports,
      // 1 for reduced and 0 for maximum, before any warning panel opens. The other performance
      // item follows the same steps.
      checks(performance, controller->isPerfLevelReduced() ? 1 : 0, "performance");
      if (warn) panels->showPerformanceWarning(false);
    });
    QObject::connect(performance[1], &QAction::triggered, [this] {
      const bool warn = actions->wantsReducedPerfWarning();
      checks(performance, controller->isPerfLevelReduced() ? 1 : 0, "performance");
      if (warn) panels->showPerformanceWarning(true);
    });
    QObject::connect(renderStatusItem, &QAction::triggered, [this] {
      // Undoes Qt's own flip of the tick, so that it keeps showing the controller's state while
      // the confirmation is open.
      renderStatusItem->setChecked(controller->isRenderStatusUpdate());
      if (actions->toggleUpdateRQStatus()) panels->showRenderStatusConfirmation();
    });
    QObject::connect(showStatus, &QAction::triggered, [this] { progress->showRenderStatus(); });
  }

  void send(const std::string& line) {
    if (controller) controller->send(line);
  }

  // Adds checkable items of which Qt keeps at most one ticked, since an action group is exclusive
  // by default. The group belongs to the submenu. The returned order is the order of the titles,
  // and callers use the index as the option number, so reordering titles changes what a click
  // selects.
  std::vector<QAction*> exclusive(QMenu* sub, std::initializer_list<const char*> titles) {
    auto* group = new QActionGroup(sub);
    std::vector<QAction*> out;
    for (const char* t : titles) {
      QAction* a = sub->addAction(t);
      a->setCheckable(true);
      group->addAction(a);
      out.push_back(a);
    }
    return out;
  }

  void buildMenu() {
    // The enable item is at index 1: the controller's titles rely on it.
    showStatus = menu.addAction("Show Status");
    enable = menu.addAction("Enable");
    QObject::connect(enable, &QAction::triggered, [this] {
      // The plug-in answers ENABLED or DISABLED, which sets the title.
      actions->toggleAmbrel(enable->text().toStdString());
    });
    menu.addSeparator();
    QMenu* previewMenu = menu.addMenu("Preview");
    preview = exclusive(previewMenu, {"Standard Preview", "Ambrel RAM Preview", "Ambrel Shift-RAM Preview"});
    QMenu* renderMenu = menu.addMenu("Render");
    // The submenu is represented in the main menu by this action, which removeRenderSubmenu()
    // needs to take it out.
    renderSubmenu = renderMenu->menuAction();
    render = exclusive(renderMenu, {"Host Render", "Fast Render", "Quevane Queue"});
    spec = menu.addAction("Disable Spec Operations");
    popups = menu.addAction("Disable Status Popups");
    movePlayhead = menu.addAction("Move Playhead");
    movePlayhead->setCheckable(true);
    QMenu* perfMenu = menu.addMenu("Performance");
    performance = exclusive(perfMenu, {"Maximum Performance", "Reduced Performance"});
    QMenu* specMenu = menu.addMenu("Default Spec Operation");
    defaultSpec = exclusive(specMenu, {"Spec Disabled", "Spec Preview", "Spec Render"});
    QObject::connect(menu.addAction("Stop All Spec Operations"), &QAction::triggered,
                     [this] { actions->stopAllSpeculativeOperations(); });
    renderStatusItem = menu.addAction("Render Status Updates");
    renderStatusItem->setCheckable(true);
    menu.addSeparator();
    QObject::connect(menu.addAction("Event History"), &QAction::triggered,
                     [this] { openPage(controller->eventHistoryURL()); });
    QObject::connect(menu.addAction("Show Quevane Queue"), &QAction::triggered,
                     [] { StatusIconActions::wakeQuevane(QuevaneWakeUpFilePath()); });
    QObject::connect(menu.addAction("Stowbay"), &QAction::triggered, [this] { startSibling(true); });
    QObject::connect(menu.addAction("AmbrelSupportTool"), &QAction::triggered, [this] { startSibling(false); });
    menu.addSeparator();
    QObject::connect(menu.addAction("HTTP Proxy..."), &QAction::triggered, [this] { panels->showProxySettings(); });
    QObject::connect(menu.addAction("Resources..."), &QAction::triggered,
                     [this] { panels->showResourceSettingsPanel(); });
    QObject::connect(menu.addAction("System Information"), &QAction::triggered, [this] { panels->showSystemInfo(); });
    menu.addSeparator();
    // Kept as a member because insertUpdateItem() places its item directly above this one.
    about = menu.addAction("About AmbrelStatusIcon");
    QObject::connect(about, &QAction::triggered, [this] {
      aboutWindow->show();
      aboutWindow->raise();
      aboutWindow->activateWindow();
    });
    item.setMenu(&menu);
  }

  void buildAbout() {
    aboutWindow = std::make_unique<QWidget>(nullptr, Qt::Window);
    aboutWindow->setWindowTitle("About AmbrelStatusIcon");
    aboutWindow->setFixedSize(300, 180);
    // Created before the version field, so that the field is stacked on top of the picture. Both
    // labels are children of the window and are deleted with it.
    aboutBackground = new QLabel(aboutWindow.get());
    aboutBackground->setGeometry(0, 0, 300, 180);
    aboutBackground->setScaledContents(true);
    versionField = new QLabel(aboutWindow.get());
    versionField->setTextFormat(Qt::PlainText);
    versionField->setGeometry(20, 140, 260, 20);
  }

  // Ticks one item and clears the rest. Options 0 and 1 map to themselves and any other value to
  // the last item, so with three items both 2 and 7 tick item 2. The list must not be empty.
  // setChecked() does not emit triggered, so calling this from a click handler does not start the
  // handler again.
  void checks(const std::vector<QAction*>& items, int option, const char* key) {
    const size_t at = option == 0 ? 0 : option == 1 ? 1 : items.size() - 1;
    for (size_t i = 0; i < items.size(); ++i) items[i]->setChecked(i == at);
    record("menu-check", key, items[at]->text().toStdString());
  }
};

// buildNotices() has to run before buildProgress(), which hands the toaster's pointer on.
QtStatusIconView::QtStatusIconView() : d(std::make_unique<Impl>()) {
  d->buildAbout();
  d->buildMenu();
  d->buildNotices();
  d->buildProgress();
  d->passwordPanel = std::make_unique<PasswordPanel>();
  // Runs for Cancel as well as OK; passwordAnswerLines() gets the choice and forms the lines. Each
  // line is wiped once written, or at once if no writer is connected yet.
  d->passwordPanel->m_answer = [this](bool ok, const std::string& user, const std::string& password) {
    std::vector<std::string> lines = passwordAnswerLines(ok, user, password);
    for (std::string& line : lines) {
      if (d->raw) d->raw(line);
      wipeText(&line);
    }
  };
}

QtStatusIconView::~QtStatusIconView() = default;

void QtStatusIconView::connect(AmbrelStatusIcon* controller, std::function<void(const std::string&)> raw) {
  // Stored before connectActions(), which passes the controller on to the actions and panels.
  d->controller = controller;
  d->raw = std::move(raw);
  d->connectActions();
}

void QtStatusIconView::loadImages() {
  for (int i = 0; i < 4; ++i) d->images[i] = ui::bundleImage(kStateImages[i]);
  d->aboutImage = ui::bundleImage("about_ap2");
  if (!d->aboutImage.isNull()) d->aboutBackground->setPixmap(QPixmap::fromImage(d->aboutImage));
}

void QtStatusIconView::showStartPicture() { d->item.setImage(d->images[2], kStateImages[2]); }

// Returns false and leaves the shown picture alone when the index is outside 0 to 3 or that slot
// has no picture.
bool QtStatusIconView::setImage(int index) {
  if (index < 0 || index > 3 || d->images[index].isNull()) return false;
  d->item.setImage(d->images[index], kStateImages[index]);
  return true;
}

void QtStatusIconView::setToolTip(const std::string& tip) { d->item.setToolTip(tip); }

void QtStatusIconView::setEnableItemTitle(const std::string& title) {
  d->enable->setText(QString::fromStdString(title));
  record("menu-item", "enable", title);
}

void QtStatusIconView::setSpecItemTitle(const std::string& title) {
  d->spec->setText(QString::fromStdString(title));
  record("menu-item", "spec", title);
}

void QtStatusIconView::setPopupsItemTitle(const std::string& title) {
  d->popups->setText(QString::fromStdString(title));
  record("menu-item", "popups", title);
}

void QtStatusIconView::setMovePlayheadChecked(bool on) {
  d->movePlayhead->setChecked(on);
  record("menu-check", "move-playhead", on ? "1" : "0");
}

void QtStatusIconView::setPerformanceChecks(bool reduced) { d->checks(d->performance, reduced ? 1 : 0, "performance"); }

void QtStatusIconView::setPreviewChecks(int option) { d->checks(d->preview, option, "preview"); }

void QtStatusIconView::setRenderChecks(int option) { d->checks(d->render, option, "render"); }

// The pointer doubles as the flag that the submenu is still there, so a repeated call does
// nothing. removeAction() takes the entry out without deleting it, so the render items stay valid
// and setRenderChecks() may still be called.
void QtStatusIconView::removeRenderSubmenu() {
  if (!d->renderSubmenu) return;
  d->menu.removeAction(d->renderSubmenu);
  d->renderSubmenu = nullptr;
  record("menu-item", "render", "removed");
}

void QtStatusIconView::insertUpdateItem() {
  // At most one update item is inserted, however often this is called. The menu owns it.
  if (d->update) return;
  d->update = new QAction("Get Latest Updates", &d->menu);
  QObject::connect(d->update, &QAction::triggered, [this] { d->openPage(StatusIconActions::updatePageURL()); });
  d->menu.insertAction(d->about, d->update);
  record("menu-item", "update", "Get Latest Updates", "inserted");
}

void QtStatusIconView::setVersionField(const std::string& text) {
  d->versionField->setText(QString::fromStdString(text));
  record("menu-item", "version", text);
}

void QtStatusIconView::setShowStatusItemEnabled(bool on) { d->showStatus->setEnabled(on); }

// The progress notice tracks its active window separately from the toaster, so it is told to drop
// it after the purge.
void QtStatusIconView::purgeNotices() {
  d->toaster->purge();
  d->progress->forgetActiveWindow();
}

void QtStatusIconView::createPopup(const PopupArgs& popup) {
  // Each pop-up gets a view of its own, whose events reach noticeEvent().
  createPopupNotice(popup, d->makeView(false), d->toaster.get());
}

void QtStatusIconView::showStatusPopup() { d->progress->showStatusPopup(); }

void QtStatusIconView::showAuthorizationWindow(const std::string& title, const std::string& prompt,
                                               const std::string& userName) {
  d->passwordPanel->open(title, prompt, userName);
}
