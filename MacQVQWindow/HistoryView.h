// The history drawer's actions on the selected finished item: show its
// outputs in the file manager, or open them in their default application.
#pragma once

#include <stddef.h>

#include <string>

class QueueView;
class RQHistoryDataSource;
class RQItemNode;

class HistoryView {
 public:
  HistoryView(QueueView* view, RQHistoryDataSource* dataSource) : m_view(view), m_dataSource(dataSource) {}

  // The node of the selected history row, null when none is selected.
  RQItemNode* getSelectedItem() const;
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

  QueueView* m_view;
  RQHistoryDataSource* m_dataSource;
};
