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

namespace {

int dismissIndex(const std::vector<std::string>& buttons) {
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i] == "Cancel" || buttons[i] == "No") return static_cast<int>(i);
  }
  return static_cast<int>(buttons.size()) - 1;
}

std::string joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += (out.empty() ? "" : ",") + p;
  return out;
}

}  // namespace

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
  for (const std::string& t : titles) {
    // One role for all, so the buttons keep the order given.
    QPushButton* b = box.addButton(QString::fromUtf8(t.c_str()).replace("&", "&&"), QMessageBox::AcceptRole);
    buttons.push_back(b);
  }
  int def = options.defaultIndex >= 0 && options.defaultIndex < static_cast<int>(buttons.size())
                ? options.defaultIndex
                : 0;
  box.setDefaultButton(buttons[def]);
  int chosen = -1;
  bool unanswered = false;
  std::string text = options.message + "\n" + options.informative;
  QTimer::singleShot(0, &box, [&] {
    detail::autoSnapshot(&box, options.message, "shown");
    std::string steps;
    if (detail::answers().takeWaiting(programName(), options.message, text, &steps,
                                      [] { QCoreApplication::processEvents(); })) {
      for (const Step& s : parseSteps(steps)) {
        if (s.name == "snapshot") test::snapshot(&box, s.arg);
      }
      int index = buttonFor(steps, titles);
      if (index < 0) {
        log("answer \"%s\" names no button of \"%s\"", steps.c_str(), options.message.c_str());
        index = dismissIndex(titles);
      }
      buttons[index]->click();
    } else if (detail::dismissUnanswered()) {
      unanswered = true;
      detail::noteUnanswered("alert", options.message, options.informative);
      buttons[dismissIndex(titles)]->click();
    }
  });
  detail::enterModal();
  box.exec();
  detail::leaveModal();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) chosen = static_cast<int>(i);
  }
  if (chosen < 0) chosen = dismissIndex(titles);
  if (!unanswered) detail::answers().record(programName(), "alert", options.message, options.informative, titles[chosen]);
  return chosen;
}

bool openPanel(const OpenOptions& options, std::vector<std::string>* chosen) {
  if (!available("open panel")) return false;
  std::string key = options.title.empty() ? "open-panel" : options.title;
  QFileDialog panel(nullptr, QString::fromUtf8(options.title.c_str()), QString::fromUtf8(options.startFolder.c_str()));
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  panel.setAcceptMode(QFileDialog::AcceptOpen);
  if (options.folders && !options.files) {
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    panel.setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!options.prompt.empty()) panel.setLabelText(QFileDialog::Accept, QString::fromUtf8(options.prompt.c_str()));
  panel.setWindowModality(Qt::ApplicationModal);
  std::vector<std::string> scripted;
  bool answered = false, unanswered = false;
  QTimer::singleShot(0, &panel, [&] {
    detail::autoSnapshot(&panel, key, "shown");
    std::string steps;
    if (detail::answers().takeWaiting(programName(), key, options.startFolder, &steps,
                                      [] { QCoreApplication::processEvents(); })) {
      answered = true;
      for (const Step& s : parseSteps(steps)) {
        if (s.name == "snapshot") test::snapshot(&panel, s.arg);
        if (s.name != "choose") continue;
        size_t start = 0;
        while (start <= s.arg.size()) {
          size_t comma = s.arg.find(',', start);
          if (comma == std::string::npos) comma = s.arg.size();
          if (comma > start) scripted.push_back(s.arg.substr(start, comma - start));
          start = comma + 1;
        }
      }
      panel.reject();
    } else if (detail::dismissUnanswered()) {
      unanswered = true;
      detail::noteUnanswered("panel", key, options.startFolder);
      panel.reject();
    }
  });
  detail::enterModal();
  int result = panel.exec();
  detail::leaveModal();
  std::vector<std::string> paths;
  if (answered) {
    paths = scripted;
    if (!options.multiple && paths.size() > 1) paths.resize(1);
  } else if (result == QDialog::Accepted) {
    for (const QString& f : panel.selectedFiles()) paths.push_back(f.toStdString());
  }
  if (!unanswered) detail::answers().record(programName(), "panel", key, options.startFolder, paths.empty() ? "cancel" : joined(paths));
  if (paths.empty()) return false;
  if (chosen) *chosen = paths;
  return true;
}

}  // namespace ui
