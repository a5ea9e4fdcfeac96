// The history drawer's actions on the selected finished item: show its
// outputs in the file manager, or open them in their default application.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>

class QueueView;
class RQHistoryDataSource;
class RQItemNode;

class HistoryView {
 public:
  // Hands the whole item of a history row to then (on the window's
  // thread, at once or once read); nothing for no row.
  using Fetch = std::function<void(long row, std::function<void(const RQItemNode*)> then)>;
  HistoryView(QueueView* view, Fetch fetch) : m_view(view), m_fetch(std::move(fetch)) {}
  // Reads the item from dataSource at once, on the calling thread.
  HistoryView(QueueView* view, RQHistoryDataSource* dataSource);

  // Act on the selected row's item once it is at hand; nothing when no row
  // is selected.
  void revealInFinder();
  void launchOutput();

  // True when the path contains "_[#".
  static bool isSequence(const char* path);
  // The HFS-style path up to, not including, its last ":" (at most
  // maxlen - 1 characters and a zero); nothing without a ":" or a pointer.
  static void stripOffSequenceFilename(const char* path, char* modPath, size_t maxlen);
  // The POSIX path of an HFS-style path; empty when it cannot be made.
  static std::string CFMToPosix(const char* hfsPath);

 private:
  // The module's output path cut to 1024 characters; empty when missing.
  static std::string outputPath(const RQItemNode* node, long module);
  void notFound(const RQItemNode* node, long module);
  void reveal(const RQItemNode* node);
  void launch(const RQItemNode* node);

  QueueView* m_view;
  Fetch m_fetch;
};
