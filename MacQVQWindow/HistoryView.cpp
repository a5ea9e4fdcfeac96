/*
 * Carries out the two actions on the selected history row. Each action asks m_fetch for the row's
 * item and, once it arrives, walks the item's output modules in index order. A module's HFS path
 * is converted to POSIX and checked on disk, then goes to the view or ends in an alert. Image
 * sequences differ: revealing shows their folder, while launching declines them. A module that
 * fails does not stop the ones after it.
 */
#include "HistoryView.h"

#include <string.h>
#include <sys/stat.h>

#include "PlatformUtilities.h"
#include "QuevaneViews.h"
#include "RQItemsDataSource.h"

// The lambda keeps the bare dataSource pointer, so the data source must outlive this object. A row
// without an item never calls then, so the action ends silently.
HistoryView::HistoryView(QueueView* view, RQHistoryDataSource* dataSource)
    : m_view(view), m_fetch([dataSource](long row, std::function<void(const RQItemNode*)> then) {
        if (const RQItemNode* node = dataSource->getDetailAtRow(row)) then(node);
      }) {}

bool HistoryView::isSequence(const char* path) { return path && strstr(path, "_[#") != nullptr; }

// "Disk:Out:shot_[###].mov" becomes "Disk:Out". When there is no colon modPath is left untouched,
// so the caller must initialise it.
void HistoryView::stripOffSequenceFilename(const char* path, char* modPath, size_t maxlen) {
  if (!path || !modPath || maxlen == 0) return;
  const char* colon = strrchr(path, ':');
  if (!colon) return;
  size_t n = static_cast<size_t>(colon - path);
  if (n > maxlen - 1) n = maxlen - 1;
  memcpy(modPath, path, n);
  modPath[n] = 0;
}

std::string HistoryView::CFMToPosix(const char* hfsPath) {
  if (!hfsPath || !*hfsPath) return std::string();
  char posix[1025] = {0};
  if (PlatformUtilities::CFMToPosix(hfsPath, posix, sizeof posix) != 0) return std::string();
  return posix;
}

std::string HistoryView::outputPath(const RQItemNode* node, long module) {
  const std::string* path = node->getOutputPathForOutputModule(module);
  if (!path) return std::string();
  return path->substr(0, 1024);
}

void HistoryView::notFound(const RQItemNode* node, long module) {
  const std::string* name = node->getNameForOutputModule(module);
  m_view->runAlert({"Rendered output for the module \"" + (name ? *name : std::string()) + "\" was not found.",
                    "It's possible that you have moved or deleted the rendered output for this composition.",
                    {"OK"}});
}

namespace {
// Folders count as well as files, which reveal needs for sequences.
bool exists(const std::string& posix) {
  struct stat st;
  return !posix.empty() && stat(posix.c_str(), &st) == 0;
}
}  // namespace

// The row keeps only what it shows: its outputs come from its item whole.
void HistoryView::revealInFinder() {
  const long row = m_view->selectedHistoryRow();
  // The callback holds this and may run later, so the view must still exist when the fetch
  // completes.
  if (row >= 0) m_fetch(row, [this](const RQItemNode* node) { reveal(node); });
}

void HistoryView::launchOutput() {
  const long row = m_view->selectedHistoryRow();
  if (row >= 0) m_fetch(row, [this](const RQItemNode* node) { launch(node); });
}

void HistoryView::reveal(const RQItemNode* node) {
  if (!node) return;
  for (long i = 0; i < node->getNumberOfOutputModules(); ++i) {
    std::string path = outputPath(node, i);
    if (isSequence(path.c_str())) {
      // Zeroed so that a path without a colon gives an empty folder, which then ends in notFound.
      char folder[1025] = {0};
      stripOffSequenceFilename(path.c_str(), folder, 1024);
      path = folder;
    }
    const std::string posix = CFMToPosix(path.c_str());
    if (!exists(posix)) {
      notFound(node, i);
      continue;
    }
    m_view->revealInFileManager(posix);
  }
}

void HistoryView::launch(const RQItemNode* node) {
  if (!node) return;
  for (long i = 0; i < node->getNumberOfOutputModules(); ++i) {
    const std::string path = outputPath(node, i);
    if (isSequence(path.c_str())) {
      const std::string* name = node->getNameForOutputModule(i);
      m_view->runAlert({"The rendered output for the module \"" + (name ? *name : std::string()) +
                            "\" could not be played.",
                        "Ambrel Pro can not playback image sequences.",
                        {"Ok"}});
      continue;
    }
    const std::string posix = CFMToPosix(path.c_str());
    if (!exists(posix)) {
      notFound(node, i);
      continue;
    }
    m_view->openWithDefaultApplication(posix);
  }
}
