/*
 * Builds the status item's panels once, up front, then only shows and hides them, so their widgets
 * and contents outlast a closing. A show method fills the widgets and brings the panel forward; a
 * button's action ends any editing, passes the entries to StatusIconActions, and either hides the
 * panel or shows an alert and leaves it open for a correction. Number fields report refused text
 * through a flag that the OK or Save step reads. When a script is present, a timer drives the same
 * widgets by name, so scripted and manual use run through the same code.
 */
#include "StatusIconPanels.h"

#include <stdlib.h>

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <map>

#include "Vexo_Logging.h"
#include "ui/Alert.h"
#include "ui/Desktop.h"
#include "ui/Kit.h"
#include "ui/PanelControls.h"
#include "ui/Script.h"

namespace {

// The name under which lookForScript asks for a panel's steps.
const char* const kProgram = "AmbrelStatusIcon";

void record(const std::string& kind, const std::string& key, const std::string& text, const std::string& answer) {
  ui::ScriptAnswers::fromEnvironment().record(ui::programName(), kind, key, ui::printable(text), answer);
}

void snapIfAsked(QWidget* w, const std::string& name) {
  // Snapshots are taken here only when the variable is set and not empty.
  const char* dir = getenv("AMBREL_UI_SNAPSHOTS");
  if (dir && *dir) ui::test::snapshot(w, name);
}

// A panel with named fields, check box, steppers and buttons that a script
// can drive while it is shown.
class Panel : public QDialog {
 public:
  explicit Panel(const std::string& title) : QDialog(nullptr, Qt::Dialog), m_title(title) {
    // Not modal, so the menu and the other panels stay usable while this one is open.
    setModal(false);
    setWindowTitle(QString::fromStdString(title));
    // Only the interval is set here; bringForward starts the timer.
    m_poll.setInterval(100);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { lookForScript(); });
  }

  // Brings the panel forward; centres it when it was not visible (always
  // with centreAlways).
  void bringForward(bool centreAlways = false) {
    // Must be read before show(), which would make it true. It decides on centring and on
    // recording "shown", so calling this for a panel that is already open doesn't record it again.
    const bool wasVisible = isVisible();
    adjustSize();
    if (!wasVisible || centreAlways) centre();
    show();
    raise();
    activateWindow();
    if (!wasVisible) {
      record("panel", m_title, "", "shown");
      snapIfAsked(this, "AmbrelStatusIcon-" + ui::printable(m_title) + "-shown");
    }
    // Without a script the timer never starts, so normal use does no polling.
    if (ui::ScriptAnswers::fromEnvironment().hasScript() && !m_poll.isActive()) m_poll.start();
  }
  void centre() {
    // rect().center() is half the panel's size: with the screen's centre at (960, 540), a 400 by
    // 200 panel moves to (761, 441). With no primary screen the panel stays where it is.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
  }
  void orderOut() {
    // A hidden panel takes no script steps; bringForward starts the polling again.
    m_poll.stop();
    hide();
  }

  QPushButton* addButton(const std::string& title, std::function<void()> action) {
    auto* b = new QPushButton(QString::fromStdString(title), this);
    QObject::connect(b, &QPushButton::clicked, [this, title, action] {
      // Recorded before the action runs, so the press comes ahead of whatever the action itself
      // records.
      record("panel", m_title, "", title);
      action();
    });
    // The title is also the key for a script's "press" step and for the "Cancel" lookup in
    // reject(), so titles must be unique within a panel.
    m_buttons[title] = b;
    return b;
  }
  // These maps only point at the widgets, which belong to their Qt parent. The names are what a
  // script's steps use.
  void addField(const std::string& name, QLineEdit* field) { m_fields[name] = field; }
  void addStepper(const std::string& name, ui::Stepper* stepper) { m_steppers[name] = stepper; }
  void setCheckBox(QCheckBox* box) { m_check = box; }

 protected:
  void reject() override {
    // Escape and the window's close button arrive here. Clicking Cancel gives them the same action
    // and record as a real press; a panel without a button of that title is just hidden.
    // QDialog::reject is not called, so its signals don't fire.
    auto cancel = m_buttons.find("Cancel");
    if (cancel != m_buttons.end()) cancel->second->click();
    else orderOut();
  }

 private:
  void lookForScript() {
    if (!isVisible()) {
      m_poll.stop();
      return;
    }
    std::string steps;
    if (!ui::ScriptAnswers::fromEnvironment().take(kProgram, m_title, "", &steps, false)) return;
    for (const ui::Step& s : ui::parseSteps(steps)) {
      // Only the first colon splits: "port:8080" gives "port" and "8080", and "host:a:1" gives
      // "host" and "a:1". Without a colon the whole argument is the name and the value is empty.
      const size_t colon = s.arg.find(':');
      const std::string name = s.arg.substr(0, colon);
      const std::string value = colon == std::string::npos ? "" : s.arg.substr(colon + 1);
      // count() comes before the [] lookup, which would otherwise add a null pointer for an
      // unknown name. A step that matches nothing is skipped silently.
      if (s.name == "set" && m_fields.count(name)) {
        m_fields[name]->setText(QString::fromStdString(value));
      } else if (s.name == "check" && m_check) {
        m_check->setChecked(s.arg == "1");
      } else if (s.name == "step" && m_steppers.count(name)) {
        // Any value other than "up", even an empty one, steps down.
        if (value == "up") m_steppers[name]->stepUp();
        else m_steppers[name]->stepDown();
      } else if (s.name == "press" && m_buttons.count(s.arg)) {
        // Runs the button's action at once. If that hides the panel, the remaining steps of this
        // script are still carried out.
        m_buttons[s.arg]->click();
      } else if (s.name == "snapshot") {
        ui::test::snapshot(this, s.arg);
        record("panel", m_title, s.arg, "snapshot");
      }
    }
  }

  std::string m_title;
  QTimer m_poll;
  std::map<std::string, QPushButton*> m_buttons;
  std::map<std::string, QLineEdit*> m_fields;
  std::map<std::string, ui::Stepper*> m_steppers;
  QCheckBox* m_check = nullptr;
};

QLabel* label(const std::string& text, QWidget* parent) {
  auto* l = new QLabel(QString::fromStdString(text), parent);
  // Keeps Qt from guessing at rich text, so a value from the settings file is shown exactly as it
  // is written.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

}  // namespace

void statusIconAlert(const StatusIconAlertText& text) {
  ui::AlertOptions options;
  options.message = text.title;
  options.informative = text.text;
  options.buttons = {"Ok"};
  ui::alert(options);
}

// Owns the panels; the plain widget pointers are children of their panel and die with it. The
// controller and the actions are only borrowed and must outlive this object. The lambdas capture
// this, so an Impl must not be copied or moved once its panels are built.
struct StatusIconPanels::Impl {
  AmbrelStatusIcon* c;
  StatusIconActions* actions;

  std::unique_ptr<Panel> performance;
  QLabel* performanceText = nullptr;
  QPushButton* performanceButton = nullptr;
  // The level the shown warning is about; showPerformanceWarning sets it and the restart button
  // reads it.
  bool performanceReduced = true;

  std::unique_ptr<Panel> renderStatus;

  std::unique_ptr<Panel> proxy;
  QCheckBox* proxyCheck = nullptr;
  QLineEdit* proxyHost = nullptr;
  ui::NumberField* proxyPort = nullptr;
  // Set when the port field refuses its text; cleared after each OK and each time the panel is
  // asked for.
  bool portInvalid = false;

  std::unique_ptr<Panel> resources;
  ui::NumberField* processors = nullptr;
  ui::NumberField* memory = nullptr;
  QLabel* backgroundPercent = nullptr;
  // Shared by both number fields of the resources panel: one refused entry is enough to stop the
  // save.
  bool entryInvalid = false;

  std::unique_ptr<Panel> systemInfo;
  QPlainTextEdit* memoryText = nullptr;

  void buildPerformance() {
    performance = std::make_unique<Panel>("Performance Level");
    auto* grid = new QGridLayout(performance.get());
    performanceText = label("", performance.get());
    performanceText->setFont(ui::font(ui::FontKind::Bold, 12));
    performanceText->setMinimumWidth(360);
    grid->addWidget(performanceText, 0, 0, 1, 3);
    auto* cancel = performance->addButton("Cancel", [this] { performance->orderOut(); });
    performanceButton = performance->addButton("Restart Instances", [this] {
      performance->orderOut();
      // The level is read at the press, not when the panel is built, so one panel serves both
      // warnings.
      if (performanceReduced) actions->setReducedPriority();
      else actions->setMaxPriority();
    });
    performanceButton->setDefault(true);
    grid->addWidget(cancel, 1, 1);
    grid->addWidget(performanceButton, 1, 2);
  }

  void buildRenderStatus() {
    renderStatus = std::make_unique<Panel>("Render Status Updates");
    auto* grid = new QGridLayout(renderStatus.get());
    auto* text = label("With render-status updates on, Ambrel Pro writes the progress of every render into the "
                       "project's render queue while it renders. Turn render-status updates on?",
                       renderStatus.get());
    text->setMinimumWidth(360);
    grid->addWidget(text, 0, 0, 1, 3);
    // Not titled "Cancel", so Escape takes the plain orderOut path in reject(), with the same
    // result: nothing is sent.
    auto* no = renderStatus->addButton("No", [this] { renderStatus->orderOut(); });
    auto* yes = renderStatus->addButton("Yes", [this] {
      renderStatus->orderOut();
      actions->updateRQStatusConfYes();
    });
    yes->setDefault(true);
    grid->addWidget(no, 1, 1);
    grid->addWidget(yes, 1, 2);
  }

  void buildProxy() {
    proxy = std::make_unique<Panel>("HTTP Proxy");
    auto* grid = new QGridLayout(proxy.get());
    proxyCheck = new QCheckBox("Use an HTTP proxy", proxy.get());
    grid->addWidget(proxyCheck, 0, 0, 1, 3);
    grid->addWidget(label("Host:", proxy.get()), 1, 0);
    proxyHost = new QLineEdit(proxy.get());
    proxyHost->setMinimumWidth(220);
    grid->addWidget(proxyHost, 1, 1, 1, 2);
    grid->addWidget(label("Port:", proxy.get()), 2, 0);
    proxyPort = new ui::NumberField(proxy.get());
    proxyPort->onRefusedText = [this](const std::string&) { portInvalid = true; };
    grid->addWidget(proxyPort, 2, 1);
    proxy->addField("host", proxyHost);
    proxy->addField("port", proxyPort);
    proxy->setCheckBox(proxyCheck);
    // Follows the box while the panel is open, by hand or by script. toggled fires only on a
    // change, so showProxySettings also sets the enabled state itself.
    QObject::connect(proxyCheck, &QCheckBox::toggled, [this](bool on) {
      proxyHost->setEnabled(on);
      proxyPort->setEnabled(on);
    });
    auto* cancel = proxy->addButton("Cancel", [this] { proxy->orderOut(); });
    auto* ok = proxy->addButton("OK", [this] { proxyOK(); });
    ok->setDefault(true);
    grid->addWidget(cancel, 3, 1);
    grid->addWidget(ok, 3, 2);
  }

  void proxyOK() {
    // Ends editing: a port text the field refuses sets the flag.
    if (!proxyPort->text().isEmpty()) proxyPort->endEditing();
    // Trimming makes a host of blanks count as empty, so it is refused as an invalid host.
    const auto answer = actions->proxySettingsOK(proxyCheck->isChecked(), proxyHost->text().trimmed().toStdString(),
                                                 proxyPort->text().trimmed().toStdString(), portInvalid);
    // A refusal counts for this press only; the next OK judges the port anew.
    portInvalid = false;
    // Both alerts return before orderOut, so the panel stays open with the entries as typed.
    if (answer == StatusIconActions::ProxyAnswer::InvalidHost) return statusIconAlert(kInvalidProxyHostAlert);
    if (answer == StatusIconActions::ProxyAnswer::InvalidPort) return statusIconAlert(kInvalidProxyPortAlert);
    proxy->orderOut();
  }

  void buildResources() {
    resources = std::make_unique<Panel>("Resources");
    auto* grid = new QGridLayout(resources.get());
    grid->addWidget(label("Max. number of CPUs:", resources.get()), 0, 0);
    processors = new ui::NumberField(resources.get());
    grid->addWidget(processors, 0, 1);
    auto* cpuStepper = new ui::Stepper(resources.get());
    grid->addWidget(cpuStepper, 0, 2);
    grid->addWidget(label("Memory kept free (MB):", resources.get()), 1, 0);
    memory = new ui::NumberField(resources.get());
    grid->addWidget(memory, 1, 1);
    auto* ramStepper = new ui::Stepper(resources.get());
    grid->addWidget(ramStepper, 1, 2);
    grid->addWidget(label("Memory per background instance (%):", resources.get()), 2, 0);
    backgroundPercent = label("", resources.get());
    grid->addWidget(backgroundPercent, 2, 1);
    for (ui::NumberField* f : {processors, memory}) f->onRefusedText = [this](const std::string&) { entryInvalid = true; };
    // The steppers hold no value of their own: the field's current value goes through the step
    // rules and back into the field.
    cpuStepper->onStep = [this](int step) { processors->setValue(StatusIconActions::stepProcessors(processors->value(), step)); };
    ramStepper->onStep = [this](int step) { memory->setValue(StatusIconActions::stepMemory(memory->value(), step)); };
    resources->addField("processors", processors);
    resources->addField("memory", memory);
    resources->addStepper("processors", cpuStepper);
    resources->addStepper("memory", ramStepper);
    auto* cancel = resources->addButton("Cancel", [this] { resources->orderOut(); });
    auto* save = resources->addButton("Save", [this] { resourcesSave(); });
    save->setDefault(true);
    grid->addWidget(cancel, 3, 1);
    grid->addWidget(save, 3, 2);
  }

  void resourcesSave() {
    // Order matters: clear the flag, let endEditing raise it for text refused now, and read the
    // values only after that. A refusal left from earlier editing would otherwise block a good
    // entry.
    entryInvalid = false;
    processors->endEditing();
    memory->endEditing();
    const auto answer = StatusIconActions::saveResources(entryInvalid, processors->value(), memory->value());
    entryInvalid = false;
    switch (answer) {
      case StatusIconActions::SaveAnswer::InvalidEntry: return statusIconAlert(kInvalidEntryAlert);
      case StatusIconActions::SaveAnswer::InvalidProcessors: return statusIconAlert(kInvalidCpusAlert);
      case StatusIconActions::SaveAnswer::WriteFailed: return statusIconAlert(kSettingsNotSavedAlert);
      // The only outcome that closes the panel; after the others the entries stay for another try.
      case StatusIconActions::SaveAnswer::Saved: resources->orderOut(); return;
    }
  }

  void buildSystemInfo() {
    systemInfo = std::make_unique<Panel>("System Information");
    auto* grid = new QGridLayout(systemInfo.get());
    memoryText = new QPlainTextEdit(systemInfo.get());
    memoryText->setReadOnly(true);
    memoryText->setMinimumSize(320, 120);
    grid->addWidget(memoryText, 0, 0, 1, 2);
    auto* close = systemInfo->addButton("Close", [this] { systemInfo->orderOut(); });
    grid->addWidget(close, 1, 1);
  }
};

StatusIconPanels::StatusIconPanels(AmbrelStatusIcon* controller, StatusIconActions* actions)
    : d(std::make_unique<Impl>()) {
  // The pointers are set before the panels are built, and every panel is built here, because the
  // show methods use the widgets without testing for null.
  d->c = controller;
  d->actions = actions;
  d->buildPerformance();
  d->buildRenderStatus();
  d->buildProxy();
  d->buildResources();
  d->buildSystemInfo();
}

// Defaulted in this file because unique_ptr can delete an Impl only where its full definition is
// known.
StatusIconPanels::~StatusIconPanels() = default;

void StatusIconPanels::showPerformanceWarning(bool reduced) {
  // Flag and text are set before bringForward, which sizes the panel to its content. If the panel
  // is already open, it switches to the newly asked level.
  d->performanceReduced = reduced;
  d->performanceText->setText(
      reduced ? "Ambrel Pro will restart its background instances at a reduced performance level, leaving more of "
                "the machine to other programs."
              : "Ambrel Pro will restart its background instances at the maximum performance level.");
  d->performance->bringForward();
}

void StatusIconPanels::showRenderStatusConfirmation() { d->renderStatus->bringForward(); }

void StatusIconPanels::showProxySettings() {
  d->portInvalid = false;
  const bool wasVisible = d->proxy->isVisible();
  // A panel that is already open keeps what the user has typed; the controller's values are loaded
  // only on a fresh showing.
  if (!wasVisible) {
    const bool on = d->c->isProxyEnabled();
    d->proxyCheck->setChecked(on);
    // Needed besides the toggled handler: setChecked emits nothing when the box already has that
    // state, as on a first showing with the proxy off.
    d->proxyHost->setEnabled(on);
    d->proxyPort->setEnabled(on);
    d->proxyHost->setText(on ? QString::fromStdString(d->c->proxyHost()) : QString());
    if (on) d->proxyPort->setValue(d->c->proxyPort());
    else d->proxyPort->clear();
    // Without a stored host, the system's proxy is offered.
    std::string host;
    int port = 0;
    // This applies with the proxy off as well: the fields are then filled but stay disabled until
    // the box is ticked, and nothing is sent before OK.
    if (d->c->proxyHost().empty() && ui::desktop::systemHttpProxy(&host, &port)) {
      d->proxyHost->setText(QString::fromStdString(host));
      d->proxyPort->setValue(port);
    }
  }
  d->proxy->bringForward();
}

void StatusIconPanels::showResourceSettingsPanel() {
  d->entryInvalid = false;
  const StatusIconResources values = StatusIconActions::loadResources();
  // The file is read on each call, but an open panel keeps the figures being edited; only the
  // percentage below is refreshed.
  if (!d->resources->isVisible()) {
    d->processors->setValue(values.processors);
    d->memory->setValue(values.freeMemory);
  }
  // Without a stored percentage the label keeps its last text, which is blank at first.
  if (values.hasBackgroundPercent) d->backgroundPercent->setText(QString::fromStdString(values.backgroundPercent));
  d->resources->bringForward(true);
}

void StatusIconPanels::showSystemInfo() {
  std::string text;
  // When no text is stored, the box keeps what it showed before, and the panel still opens.
  if (StatusIconActions::systemInformation(&text)) d->memoryText->setPlainText(QString::fromStdString(text));
  d->systemInfo->bringForward(true);
}
