#include "ui/SavePanel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include "KitInternal.h"
#include "ui/Kit.h"

namespace ui {

bool savePanel(const SaveOptions& options, std::string* chosen) {
  if (!available("save panel")) return false;
  const std::string key = options.title.empty() ? "save-panel" : options.title;
  const QString start = QDir(QString::fromUtf8(options.startFolder.c_str()))
                            .filePath(QString::fromUtf8(options.proposedName.c_str()));
  QFileDialog panel(nullptr, QString::fromUtf8(options.title.c_str()), start);
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  panel.setAcceptMode(QFileDialog::AcceptSave);
  panel.setFileMode(QFileDialog::AnyFile);
  panel.setOption(QFileDialog::ShowDirsOnly, false);
  if (!options.canCreateFolders) panel.setOption(QFileDialog::ReadOnly, true);
  panel.selectFile(QString::fromUtf8(options.proposedName.c_str()));
  panel.setWindowModality(Qt::ApplicationModal);
  std::string scripted;
  bool answered = false, unanswered = false;
  QTimer::singleShot(0, &panel, [&] {
    detail::autoSnapshot(&panel, key, "shown");
    std::string steps;
    if (detail::answers().takeWaiting(programName(), key, options.startFolder, &steps,
                                      [] { QCoreApplication::processEvents(); })) {
      answered = true;
      for (const Step& s : parseSteps(steps)) {
        if (s.name == "snapshot") test::snapshot(&panel, s.arg);
        if (s.name == "choose") scripted = s.arg;
      }
      panel.reject();
    } else if (detail::dismissUnanswered()) {
      unanswered = true;
      detail::noteUnanswered("panel", key, options.startFolder);
      panel.reject();
    }
  });
  detail::enterModal();
  const int result = panel.exec();
  detail::leaveModal();
  std::string path;
  if (answered) path = scripted;
  else if (result == QDialog::Accepted && !panel.selectedFiles().isEmpty())
    path = panel.selectedFiles().first().toStdString();
  if (!unanswered) detail::answers().record(programName(), "panel", key, options.startFolder, path.empty() ? "cancel" : path);
  if (path.empty()) return false;
  if (chosen) *chosen = path;
  return true;
}

}  // namespace ui
