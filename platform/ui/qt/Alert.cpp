/*
 * Shows alerts and open-file panels modally and lets a script line take the place of a user's
 * click. The answering step of an alert is queued before its modal loop starts and runs inside it,
 * where it clicks a real button. Scripted, dismissed and hand-made answers therefore all leave
 * through the same code after the loop. The open panel only sets up the dialog here, leaves the
 * loop to a shared helper and trims the paths it gets back.
 */
#include "ui/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "KitInternal.h"
#include "ui/Kit.h"
#include "ui/Log.h"

namespace ui {

// Returns an index into the buttons as given, or -1 when no alert can be shown. An empty list
// becomes a single "OK", so the code below can rely on at least one button.
int alert(const AlertOptions& options) {
  if (!available("alert")) return -1;
  std::vector<std::string> titles = options.buttons;
  if (titles.empty()) titles.push_back("OK");
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromUtf8(options.message.c_str()));
  box.setInformativeText(QString::fromUtf8(options.informative.c_str()));
  box.setWindowModality(Qt::ApplicationModal);
  std::vector<QPushButton*> buttons;
  // Qt reads a single ampersand as a shortcut marker, so "Save & Quit" needs it doubled to show
  // it. titles keeps the plain text, which script steps and the record use.
  for (const std::string& t : titles) {
    // One role for all, so the buttons keep the order given.
    QPushButton* b = box.addButton(QString::fromUtf8(t.c_str()).replace("&", "&&"), QMessageBox::AcceptRole);
    buttons.push_back(b);
  }
  int def = options.defaultIndex >= 0 && options.defaultIndex < static_cast<int>(buttons.size())
                ? options.defaultIndex
                : 0;
  box.setDefaultButton(buttons[def]);
  // With {"Delete", "Cancel"} and default 0 this gives 1, so closing the box does not delete.
  const int dismiss = alertDismissButton(titles, def);
  int chosen = -1;
  bool unanswered = false;
  std::string text = options.message + "\n" + options.informative;
  // Fires on the first turn of exec(), once the box is up. Capturing locals by reference works
  // because exec() cannot return before this callback has unwound.
  QTimer::singleShot(0, &box, [&] {
    detail::autoSnapshot(&box, options.message, "shown");
    std::string steps;
    if (detail::answers().takeWaiting(programName(), options.message, text, &steps,
                                      [] { QCoreApplication::processEvents(); })) {
      for (const Step& s : parseSteps(steps)) {
        if (s.name == "snapshot") test::snapshot(&box, s.arg);
      }
      int index = buttonFor(steps, titles);
      // A step list that names no button still has to end the modal loop, so it falls back to the
      // dismiss button.
      if (index < 0) {
        log("answer \"%s\" names no button of \"%s\"", steps.c_str(), options.message.c_str());
        index = dismiss;
      }
      buttons[index]->click();
    } else if (detail::dismissUnanswered()) {
      unanswered = true;
      detail::noteUnanswered("alert", options.message, options.informative);
      buttons[dismiss]->click();
    }
  });
  detail::enterModal();
  box.exec();
  detail::leaveModal();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) chosen = static_cast<int>(i);
  }
  // Still -1 when the box ended without a click on one of these buttons.
  if (chosen < 0) chosen = dismiss;
  // An unanswered box was already recorded by noteUnanswered; recording it here too would count it
  // twice.
  if (!unanswered) detail::answers().record(programName(), "alert", options.message, options.informative, titles[chosen]);
  return chosen;
}

bool openPanel(const OpenOptions& options, std::vector<std::string>* chosen) {
  if (!available("open panel")) return false;
  std::string key = options.title.empty() ? "open-panel" : options.title;
  QFileDialog panel(nullptr, QString::fromUtf8(options.title.c_str()), QString::fromUtf8(options.startFolder.c_str()));
  panel.setAcceptMode(QFileDialog::AcceptOpen);
  if (options.folders && !options.files) {
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    panel.setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!options.prompt.empty()) panel.setLabelText(QFileDialog::Accept, QString::fromUtf8(options.prompt.c_str()));
  std::vector<std::string> paths;
  detail::runFilePanel(panel, key, options.startFolder, true, &paths);
  if (!options.multiple && paths.size() > 1) paths.resize(1);
  // Cancelling leaves chosen as the caller passed it.
  if (paths.empty()) return false;
  if (chosen) *chosen = paths;
  return true;
}

}  // namespace ui
