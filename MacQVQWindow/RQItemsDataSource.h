// The data sources of Quevane's two lists: the queued items of "RQ.txt"
// (with the item in work kept apart as the active node, and drag
// reordering) and the finished items of "RQ-History.txt". Both are plain
// objects; the window's outline views adapt them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "RQItemNode.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"

// Why a call on a queue file failed, for the user: the file and the
// system's reason (a file not written, a lock not taken, a file refused or
// not read). doing ("read", "written", "emptied") completes the text when
// the call named no file.
std::string QuevaneStoreProblem(const TarkuPISSRenderQueue& file, const char* doing);

// A cell's value: nothing, a text or a number.
using QuevaneCellValue = std::variant<std::monostate, std::string, long long>;

// A drop of dragged queue items: the drop row among the listed rows, the
// dragged items (their list ids when the list was filled, and their stable
// identifiers) in drag order, and whether the drop was below the last row.
class RQItemDropInfo {
 public:
  RQItemDropInfo(long dropTarget, std::vector<TarkuQVQItemRef> selectedKeys)
      : m_dropTarget(dropTarget), m_selectedKeys(std::move(selectedKeys)) {}
  long getDropTargetIndex() const { return m_dropTarget; }
  const std::vector<TarkuQVQItemRef>& getSelectedRQItemKeys() const { return m_selectedKeys; }
  bool shouldInsertAtBottom() const { return m_insertAtBottom; }
  void setShouldInsertAtBottom(bool on) { m_insertAtBottom = on; }

 private:
  long m_dropTarget;
  std::vector<TarkuQVQItemRef> m_selectedKeys;
  bool m_insertAtBottom = false;
};

class RQItemsDataSource {
 public:
  // The reorder action: called with the drop info before the drop returns.
  using ReorderAction = std::function<void(const RQItemDropInfo&)>;

  RQItemsDataSource() = default;

  // Rebuilds the list and the active node from "RQ.txt"; true. When the
  // load refused the file, problem() says why (else it is empty).
  bool fillUsingPISS();
  const std::string& problem() const { return m_problem; }
  // Forgets the drag and the active node, then fills.
  void refresh();
  // What a fill reads, in two halves: read() on any thread makes the
  // waiting items of "RQ.txt" in file order (none kept apart); adopt()
  // shows them, forgetting the drag, the first kept apart as the active
  // node when shouldSkipFirstItem().
  struct Read {
    std::unique_ptr<RQItemNode> root;
    std::string problem;   // why the load refused the file; empty when read
    std::string busyLock;  // the lock another process held: nothing read
  };
  static Read read();
  void adopt(Read read);
  void setShouldSkipFirstItem(bool on) { m_skipFirstItem = on; }
  bool shouldSkipFirstItem() const { return m_skipFirstItem; }
  RQItemNode* getActiveRQItemNode() const { return m_active.get(); }
  RQItemNode* getValueAtRow(long row) const { return m_root ? m_root->getChildAtIndex(row) : nullptr; }
  long getNumberOfRQItems() const { return m_root ? m_root->getNumberOfChildren() : 0; }
  void setReorderAction(ReorderAction action) { m_reorder = std::move(action); }

  // The outline's questions; item null is the root.
  long numberOfChildrenOfItem(const RQItemNode* item) const;
  RQItemNode* childOfItem(long index, const RQItemNode* item) const;
  bool isItemExpandable(const RQItemNode* item) const { return item && item->isExpandable(); }
  // "Controls": the number 0; any other column: "<composition>  [ <project> ]";
  // no item: "-" (logged).
  QuevaneCellValue objectValueForColumn(const std::string& column, const RQItemNode* item) const;
  // A drag starts with these nodes; true.
  bool writeItems(const std::vector<const RQItemNode*>& items);
  // Between rows (index 0 or more) moves; on a row (-1) is refused.
  bool validateDrop(long proposedChildIndex) const { return proposedChildIndex >= 0; }
  // Hands the drop to the reorder action; true.
  bool acceptDrop(long childIndex);
  // The text the drag puts on its pasteboard.
  static const char* dragPasteboardText() { return "RQItemDataSource"; }

 private:
  std::unique_ptr<RQItemNode> m_root;
  std::unique_ptr<RQItemNode> m_active;
  std::vector<TarkuQVQItemRef> m_dragged;
  ReorderAction m_reorder;
  bool m_skipFirstItem = true;
  std::string m_problem;
};

// Hears the running count while the history loads. Nothing outside the
// process observes the notice; the hook lets the window or a test count.
class HistoryLoadListenerBridge : public TarkuPISSRenderQueueHistoryLoadListener {
 public:
  using Hook = std::function<void(int loadedItem)>;
  static void setHook(Hook hook);
  void progressUpdate(int count) override;
};

class RQHistoryDataSource {
 public:
  RQHistoryDataSource();
  ~RQHistoryDataSource();

  // False, showing nothing, when the history could not be read; problem()
  // then says why (empty after a fill that read it). The rows keep only
  // what they show (RQItemNode::setRowData) and where their item stands in
  // the file. A fill after one that read the history reads only what was
  // appended since, when the history is still that file grown by appends
  // alone; otherwise (replaced, emptied, rewritten) it reads it whole.
  // The history's lock is held only while the file is opened, so a move
  // to the history never waits for a fill.
  bool fillUsingPISS();
  void refresh() { fillUsingPISS(); }
  const std::string& problem() const { return m_problem; }
  RQItemNode* getValueAtRow(long row) const;
  // The lock another process held for the whole of the last call's short
  // wait (fill, removeRows): the call did nothing, and may be made again;
  // empty otherwise.
  const std::string& busyLock() const { return m_busyLock; }
  // The rows as they stand now, to be shown on another thread: the nodes
  // are never changed once listed (a row whose place changes gets a new
  // node).
  using Rows = std::shared_ptr<const std::vector<std::shared_ptr<const RQItemNode>>>;
  Rows rows() const;
  // The item whole of the row whose node is shown (as rows() gave it), read
  // from the file the row was read from; null when that row is no longer
  // listed; the row's own copy when the read fails.
  std::unique_ptr<RQItemNode> detailOf(const RQItemNode* shown);
  // The row's item whole (its records and output modules, for the detail
  // view and the row's outputs), read from the file the row was read from
  // at the row's place; the row itself when that fails, null without a
  // row. Owned by the source until the next call.
  RQItemNode* getDetailAtRow(long row);
  // Removes the items of the rows from the history by a streaming rewrite
  // and drops the rows, the others placed in the new file, so the next
  // fill reads only what was appended since. A row that names no item
  // for sure (TarkuQVQItemRef) removes nothing: *refused gets a sentence
  // for each. 1 when done; 0 with the history left as it was (the next fill
  // reads it whole) and *problem saying why (the file and the system's
  // reason).
  int removeRows(const std::vector<const RQItemNode*>& rows, std::string* problem = nullptr,
                 std::vector<std::string>* refused = nullptr);
  long numberOfChildrenOfItem(const RQItemNode* item) const {
    return item ? 0 : static_cast<long>(m_nodes.size());
  }
  RQItemNode* childOfItem(long index, const RQItemNode* item) const { return item ? nullptr : getValueAtRow(index); }
  bool isItemExpandable(const RQItemNode*) const { return false; }
  // "composition", "project", "start_time", "render_time", "status"; an
  // attribute the item lacks is an empty text; any other column "n/a".
  QuevaneCellValue objectValueForColumn(const std::string& column, const RQItemNode* item) const;

 private:
  std::vector<std::shared_ptr<RQItemNode>> m_nodes;
  std::vector<uint64_t> m_offsets;  // each row's item in the file read
  // The identifiers (hashed) of the items read, rows or not: a row whose
  // item repeats one names no item. A clash of two hashes only leaves a
  // row unnamed.
  std::unordered_set<size_t> m_seen;
  TarkuPISSHistoryReadPoint m_point;
  std::unique_ptr<RQItemNode> m_detail;
  HistoryLoadListenerBridge* m_listener;
  std::string m_problem;
  std::string m_busyLock;
};

// The history's rows as the window shows them: what the store side read
// (RQHistoryDataSource::rows()), taken over whole on the window's thread.
class RQHistoryRows {
 public:
  void adopt(RQHistoryDataSource::Rows rows) { m_rows = std::move(rows); }
  const RQHistoryDataSource::Rows& rows() const { return m_rows; }
  const RQItemNode* getValueAtRow(long row) const {
    if (!m_rows || row < 0 || row >= static_cast<long>(m_rows->size())) return nullptr;
    return (*m_rows)[static_cast<size_t>(row)].get();
  }
  // The node of the row, kept alive with the rows it was listed in.
  std::shared_ptr<const RQItemNode> nodeAtRow(long row) const {
    if (!getValueAtRow(row)) return nullptr;
    return (*m_rows)[static_cast<size_t>(row)];
  }
  long numberOfChildrenOfItem(const RQItemNode* item) const {
    return item || !m_rows ? 0 : static_cast<long>(m_rows->size());
  }
  const RQItemNode* childOfItem(long index, const RQItemNode* item) const {
    return item ? nullptr : getValueAtRow(index);
  }
  QuevaneCellValue objectValueForColumn(const std::string& column, const RQItemNode* item) const;

 private:
  RQHistoryDataSource::Rows m_rows;
};
