/*
 * Asks for a file to save to, through a modal Qt file dialog that a script can answer in the
 * user's place. The options set up the dialog, runFilePanel() runs it, and the first path it gives
 * back is the result.
 */
#include "ui/SavePanel.h"

#include <QDir>
#include <QFileDialog>

#include "KitInternal.h"
#include "ui/Kit.h"

namespace ui {

// On false, *chosen is left untouched; chosen may be null when only the yes or no matters.
bool savePanel(const SaveOptions& options, std::string* chosen) {
  if (!available("save panel")) return false;
  // Scripts address the panel by its title, so an untitled one needs a fixed key.
  const std::string key = options.title.empty() ? "save-panel" : options.title;
  const QString start = QDir(QString::fromUtf8(options.startFolder.c_str()))
                            .filePath(QString::fromUtf8(options.proposedName.c_str()));
  QFileDialog panel(nullptr, QString::fromUtf8(options.title.c_str()), start);
  panel.setAcceptMode(QFileDialog::AcceptSave);
  panel.setFileMode(QFileDialog::AnyFile);
  panel.setOption(QFileDialog::ReadOnly, !options.mayCreateFolders);
  panel.selectFile(QString::fromUtf8(options.proposedName.c_str()));
  std::vector<std::string> paths;
  detail::runFilePanel(panel, key, options.startFolder, false, &paths);
  // An empty path counts as a cancel too.
  if (paths.empty() || paths.front().empty()) return false;
  if (chosen) *chosen = paths.front();
  return true;
}

}  // namespace ui
