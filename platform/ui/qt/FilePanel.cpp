// The modal run shared by the open and the save panel: scripted answers,
// the dismiss answer when unanswered, snapshots and the record.
#include <QCoreApplication>
#include <QFileDialog>
#include <QTimer>

#include "KitInternal.h"
#include "ui/Kit.h"

namespace ui {
namespace detail {

namespace {

std::string joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += (out.empty() ? "" : ",") + p;
  return out;
}

}  // namespace

void runFilePanel(QFileDialog& panel, const std::string& key, const std::string& text, bool several,
                  std::vector<std::string>* paths) {
  // Qt's own dialog is an ordinary widget, which the snapshots and the reject() below can work on.
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  panel.setWindowModality(Qt::ApplicationModal);
  std::vector<std::string> scripted;
  bool answered = false, unanswered = false;
  // A zero timer fires once exec() below runs its event loop, so the panel is already up. The
  // locals it captures by reference live on because exec() holds this function.
  QTimer::singleShot(0, &panel, [&] {
    autoSnapshot(&panel, key, "shown");
    std::string steps;
    if (answers().takeWaiting(programName(), key, text, &steps, [] { QCoreApplication::processEvents(); })) {
      answered = true;
      for (const Step& s : parseSteps(steps)) {
        if (s.name == "snapshot") test::snapshot(&panel, s.arg);
        if (s.name != "choose") continue;
        // With several files allowed, repeated "choose" steps add up. Otherwise the last one wins,
        // and an empty one clears the choice, which is then recorded as "cancel".
        if (several) {
          for (const std::string& p : splitList(s.arg)) scripted.push_back(p);
        } else {
          scripted.clear();
          if (!s.arg.empty()) scripted.push_back(s.arg);
        }
      }
      // Rejecting only ends the loop; the scripted paths count all the same, because answered is
      // tested before the dialog's result.
      panel.reject();
    } else if (dismissUnanswered()) {
      unanswered = true;
      noteUnanswered("panel", key, text);
      panel.reject();
    }
  });
  enterModal();
  const int result = panel.exec();
  leaveModal();
  paths->clear();
  if (answered) {
    *paths = scripted;
  } else if (result == QDialog::Accepted) {
    for (const QString& f : panel.selectedFiles()) paths->push_back(f.toStdString());
  }
  if (!unanswered) answers().record(programName(), "panel", key, text, paths->empty() ? "cancel" : joined(*paths));
}

}  // namespace detail
}  // namespace ui
