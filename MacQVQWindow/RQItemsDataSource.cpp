/*
 * Loads the queue and the history into nodes and answers the list views' questions about them. The
 * queue side reads the waiting items into a separate result and then adopts it, replacing the
 * whole list. The history side keeps rows, their file offsets and a read point that belong
 * together: a fill either replaces the rows or appends to them, a removal shifts them to their new
 * places, and details are read again from the stored offset. A lock held by another process is
 * reported apart from other failures.
 */
#include "RQItemsDataSource.h"

#include <string.h>

#include <mutex>

#include "QuevaneStoreQueue.h"
#include "Vexo_Logging.h"

// The first cause that applies wins: a failed write, a lock not taken, a refusal, a failed read,
// then the general text with doing. An error number of 0 means there is no system reason, so a
// fixed phrase stands in for strerror().
std::string QuevaneStoreProblem(const TarkuPISSRenderQueue& file, const char* doing) {
  if (!file.getPathNotWritten().empty())
    return "\"" + file.getPathNotWritten() + "\" could not be written: " +
           (file.getWriteError() ? strerror(file.getWriteError()) : "the system gave no reason");
  if (!file.getLockNotTaken().empty())
    return "its lock \"" + file.getLockNotTaken() + "\" could not be taken: " +
           (file.getLockError() ? strerror(file.getLockError()) : "another program held it for the whole wait");
  if (!file.refusal().empty()) return file.refusal();
  if (!file.getPathNotRead().empty())
    return "\"" + file.getPathNotRead() + "\" could not be read: " +
           (file.getReadError() ? strerror(file.getReadError()) : "the system gave no reason");
  return "\"" + std::string(file.getPathToQueueFile()) + "\" could not be " + doing;
}

// --- queue list -------------------------------------------------------------

RQItemsDataSource::Read RQItemsDataSource::read() {
  Read out;
  auto root = std::make_unique<RQItemNode>();
  root->setName("root");
  TarkuPISSRenderQueue queue;
  queue.identifyEveryItem();
  if (!queue.StartTransaction()) {
    out.busyLock = QuevaneStoreQueue::lockHeldByAnother(queue);
    // root stays null here, and adopt() takes that for an empty list, so a caller that wants to
    // keep its rows must look at busyLock first.
    if (!out.busyLock.empty()) return out;
    // A queue file the load refuses is told (problem()).
    out.problem = QuevaneStoreProblem(queue, "read");
  }
  // The lists only read: the queue's lock is not kept while they are built.
  queue.CloseFileIfOpen();
  queue.PrepareRenderQueueList();
  const int count = queue.NumberOfRenderQueueItemsInList();
  // i counts the skipped items too, since it becomes the node's id and gives the item's place in
  // the whole list: if the first of three items is not waiting, the other two get ids 2 and 3.
  for (int i = 1; i <= count; ++i) {
    TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList();
    if (!item) break;
    const std::string status = TarkuQVQGetStatus(item);
    if (!TarkuQVQIsWaitingStatus(status.c_str())) continue;
    auto node = std::make_unique<RQItemNode>();
    node->setName("RQItem");
    node->setRenderQueueItemData(item, i);
    if (TarkuQVQRowRef(item, i).uid.empty()) node->setUnnamed();
    node->setSourceType(RQItemNode::kSourceQueue);
    root->insertChild(std::move(node));
  }
  out.root = std::move(root);
  return out;
}

void RQItemsDataSource::adopt(Read read) {
  m_dragged.clear();
  m_active.reset();
  m_problem = std::move(read.problem);
  auto root = std::make_unique<RQItemNode>();
  root->setName("root");
  if (read.root) {
    bool first = true;
    for (auto& node : read.root->takeChildren()) {
      // With A, B and C waiting and the skip on, A becomes the active node and row 0 is B.
      if (m_skipFirstItem && first) m_active = std::move(node);
      else root->insertChild(std::move(node));
      first = false;
    }
  }
  m_root = std::move(root);
}

bool RQItemsDataSource::fillUsingPISS() {
  m_root.reset();
  adopt(read());
  return true;
}

void RQItemsDataSource::refresh() { fillUsingPISS(); }

long RQItemsDataSource::numberOfChildrenOfItem(const RQItemNode* item) const {
  if (!item) return m_root ? m_root->getNumberOfChildren() : 0;
  return item->getNumberOfChildren();
}

RQItemNode* RQItemsDataSource::childOfItem(long index, const RQItemNode* item) const {
  if (!item) return m_root ? m_root->getChildAtIndex(index) : nullptr;
  return item->getChildAtIndex(index);
}

QuevaneCellValue RQItemsDataSource::objectValueForColumn(const std::string& column, const RQItemNode* item) const {
  if (column == "Controls") return 0LL;
  if (!item) {
    vexo_log("outline view received a null item");
    return std::string("-");
  }
  const std::string* comp = item->getCompositionName();
  const std::string* project = item->getProjectName();
  return (comp ? *comp : std::string("(null)")) + "  [ " + (project ? *project : std::string("(null)")) + " ]";
}

bool RQItemsDataSource::writeItems(const std::vector<const RQItemNode*>& items) {
  m_dragged.clear();
  // Identifier and id are copied rather than the node pointers kept, so a refill during the drag
  // leaves no dangling pointer; it empties m_dragged instead.
  for (const RQItemNode* node : items)
    if (node) m_dragged.push_back({node->getItemUID(), node->getUniqueID()});
  return true;
}

bool RQItemsDataSource::acceptDrop(long childIndex) {
  if (m_reorder) {
    // info holds its own copy of the references, so the action may refill the list, which clears
    // m_dragged, and still read them. With three rows, index 3 or more is the bottom.
    RQItemDropInfo info(childIndex, m_dragged);
    if (childIndex >= getNumberOfRQItems()) info.setShouldInsertAtBottom(true);
    m_reorder(info);
  }
  return true;
}

// --- history list -----------------------------------------------------------

namespace {
std::mutex g_hookLock;
HistoryLoadListenerBridge::Hook& hookSlot() {
  static HistoryLoadListenerBridge::Hook hook;
  return hook;
}
}  // namespace

void HistoryLoadListenerBridge::setHook(Hook hook) {
  std::lock_guard<std::mutex> guard(g_hookLock);
  hookSlot() = std::move(hook);
}

void HistoryLoadListenerBridge::progressUpdate(int count) {
  // The hook is copied under the lock and called after its release, so it may itself call
  // setHook() without a deadlock. A hook just replaced can still get a late call.
  Hook hook;
  {
    std::lock_guard<std::mutex> guard(g_hookLock);
    hook = hookSlot();
  }
  if (hook) hook(count);
}

RQHistoryDataSource::RQHistoryDataSource() : m_listener(new HistoryLoadListenerBridge()) {}

RQHistoryDataSource::~RQHistoryDataSource() { delete m_listener; }

bool RQHistoryDataSource::fillUsingPISS() {
  m_problem.clear();
  m_busyLock.clear();
  // The history is read item by item, and from where the last fill
  // stopped: only the rows stay in memory.
  std::vector<std::shared_ptr<RQItemNode>> nodes;
  // Grows in step with nodes: index i of both is the same row. Both are locals, so a failed read
  // leaves the listed rows for the code below to keep or clear.
  std::vector<uint64_t> offsets;
  // Each item's identifier (hashed; 0 and no hash for none), and its row
  // (-1 for none), in file order.
  std::vector<std::pair<std::pair<bool, size_t>, long>> identities;
  TarkuPISSRenderQueueHistory history;
  bool whole = true;
  const int read = history.ReadNewItems(
      &m_point,
      [&nodes, &offsets, &identities](TarkuPISSRenderQueueItem& item, int place, uint64_t offset) {
        const std::string uid = TarkuQVQItemUID(&item);
        const std::string status = TarkuQVQGetStatus(&item);
        const bool row = TarkuQVQIsFinishedStatus(status.c_str());
        // nodes.size() is the index this item's node is about to get. Finished, waiting, finished
        // gives rows 0, -1 and 1; the waiting item is recorded too because its identifier counts
        // against later ones.
        identities.push_back({{!uid.empty(), std::hash<std::string>()(uid)}, row ? long(nodes.size()) : -1});
        if (!row) return;
        auto node = std::make_shared<RQItemNode>();
        node->setName("RQItem");
        node->setRowData(&item, place);
        node->setSourceType(RQItemNode::kSourceHistory);
        nodes.push_back(std::move(node));
        offsets.push_back(offset);
      },
      &whole, m_listener, TarkuPISSRenderQueueHistory::kReadRecords);
  if (!read) {
    // A lock another process holds: nothing was read, and the rows stay
    // as they were until a later fill.
    m_busyLock = QuevaneStoreQueue::lockHeldByAnother(history);
    if (!m_busyLock.empty()) return false;
    // Nothing of a history that cannot be read is shown; the user is told why.
    m_nodes.clear();
    m_offsets.clear();
    m_seen.clear();
    m_problem = QuevaneStoreProblem(history, "read");
    return false;
  }
  // A row names its item only by an identifier no item before it carries.
  if (whole) m_seen.clear();
  for (const auto& identity : identities) {
    // insert() succeeds just for the first of equal hashes: of identifiers a, b, a the third item
    // is not its own. Items without an identifier stop at the first test and put nothing into
    // m_seen.
    const bool own = identity.first.first && m_seen.insert(identity.first.second).second;
    if (!own && identity.second >= 0) nodes[size_t(identity.second)]->setUnnamed();
  }
  if (whole) {
    m_nodes = std::move(nodes);
    m_offsets = std::move(offsets);
  } else {
    for (auto& node : nodes) m_nodes.push_back(std::move(node));
    m_offsets.insert(m_offsets.end(), offsets.begin(), offsets.end());
  }
  return true;
}

RQItemNode* RQHistoryDataSource::getValueAtRow(long row) const {
  if (row < 0 || row >= static_cast<long>(m_nodes.size())) return nullptr;
  return m_nodes[static_cast<size_t>(row)].get();
}

RQHistoryDataSource::Rows RQHistoryDataSource::rows() const {
  auto rows = std::make_shared<std::vector<std::shared_ptr<const RQItemNode>>>();
  rows->reserve(m_nodes.size());
  // The nodes are shared, not copied: a later fill or removal changes m_nodes, while this list
  // keeps its own nodes alive.
  for (const auto& node : m_nodes) rows->push_back(node);
  return rows;
}

std::unique_ptr<RQItemNode> RQHistoryDataSource::detailOf(const RQItemNode* shown) {
  for (size_t row = 0; row < m_nodes.size(); ++row) {
    // Matched by address, so a row that removeRows() gave a new node is no longer found under its
    // old one.
    if (m_nodes[row].get() != shown) continue;
    RQItemNode* detail = getDetailAtRow(static_cast<long>(row));
    if (!detail) return nullptr;
    // A failed read returns the listed node, which the list still owns, so it must be cloned;
    // otherwise m_detail is handed over and left null.
    return detail == shown ? shown->clone() : std::move(m_detail);
  }
  return nullptr;
}

RQItemNode* RQHistoryDataSource::getDetailAtRow(long row) {
  RQItemNode* shown = getValueAtRow(row);
  if (!shown) return nullptr;
  TarkuPISSRenderQueueHistory history;
  std::unique_ptr<TarkuPISSRenderQueueItem> item = history.ReadItemAt(m_point, m_offsets[static_cast<size_t>(row)]);
  if (!item) return shown;
  m_detail = std::make_unique<RQItemNode>();
  m_detail->setName("RQItem");
  m_detail->setRenderQueueItemData(item.get(), shown->getUniqueID());
  m_detail->setSourceType(RQItemNode::kSourceHistory);
  return m_detail.get();
}

int RQHistoryDataSource::removeRows(const std::vector<const RQItemNode*>& rows, std::string* problem,
                                    std::vector<std::string>* refused) {
  if (problem) problem->clear();
  if (refused) refused->clear();
  m_busyLock.clear();
  std::vector<TarkuQVQItemRef> refs;
  std::vector<std::string> comps;
  for (const RQItemNode* node : rows) {
    // An id of -1 is that of a node not yet filled, which has no place in the file. refs and comps
    // grow together so that outcomes[i] can be matched to its composition name.
    if (!node || node->getUniqueID() < 0) continue;
    refs.push_back({node->getItemUID(), node->getUniqueID()});
    const std::string* comp = node->getCompositionName();
    comps.push_back(comp ? *comp : std::string());
  }
  TarkuPISSRenderQueueHistory history;
  std::vector<TarkuPISSRenderQueueHistory::RewrittenSpan> spans;
  bool followed = false;
  std::vector<TarkuQVQRefOutcome> outcomes;
  const int done = TarkuQVQRemoveHistoryItems(&history, refs, nullptr, &m_point, &spans, &followed, &outcomes);
  for (size_t i = 0; refused && i < outcomes.size() && i < comps.size(); ++i)
    if (outcomes[i] == kQVQRefAmbiguous || outcomes[i] == kQVQRefUnnamed)
      refused->push_back(TarkuQVQRefRefusal(outcomes[i], comps[i], history.getPathToQueueFile()));
  if (!done) {
    // A lock another process holds: the history was not touched, and the
    // rows still stand where they were read.
    m_busyLock = QuevaneStoreQueue::lockHeldByAnother(history);
    if (!m_busyLock.empty()) return 0;
  }
  // With done 0 this is reached just when no other process held the lock. The closing note is left
  // out when the history was refused.
  if (!done && problem)
    *problem = QuevaneStoreProblem(history, "read") + (history.refusal().empty() ? "; the history is as it was" : "");
  if (!done || !followed) {
    // The rows are placed again by the next fill, which reads it whole.
    m_point.forget();
    return done;
  }
  // Each row to its place in the new file; the rows of items dropped go.
  std::vector<std::shared_ptr<RQItemNode>> nodes;
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    bool dropped = false;
    int droppedBefore = 0;
    const uint64_t offset = TarkuPISSRewrittenOffset(spans, m_offsets[i], &dropped, &droppedBefore);
    if (dropped) continue;
    if (droppedBefore > 0) {
      // A listed node may be shown on another thread: a row whose place
      // changes gets a node of its own.
      std::shared_ptr<RQItemNode> moved(m_nodes[i]->clone());
      // Ids are places in the file: with two items dropped before it, the row with id 5 gets 3.
      // The old node keeps 5 for lists from rows() that still show it.
      moved->setUniqueID(m_nodes[i]->getUniqueID() - droppedBefore);
      m_nodes[i] = std::move(moved);
    }
    nodes.push_back(std::move(m_nodes[i]));
    offsets.push_back(offset);
  }
  m_nodes = std::move(nodes);
  m_offsets = std::move(offsets);
  return done;
}

namespace {
QuevaneCellValue historyCell(const std::string& column, const RQItemNode* item);
}  // namespace

QuevaneCellValue RQHistoryRows::objectValueForColumn(const std::string& column, const RQItemNode* item) const {
  return historyCell(column, item);
}

QuevaneCellValue RQHistoryDataSource::objectValueForColumn(const std::string& column, const RQItemNode* item) const {
  return historyCell(column, item);
}

namespace {
QuevaneCellValue historyCell(const std::string& column, const RQItemNode* item) {
  if (!item) return std::monostate();
  const std::string* value = nullptr;
  if (column == "composition") value = item->getCompositionName();
  else if (column == "project") value = item->getProjectName();
  else if (column == "start_time") value = item->getStartTime();
  else if (column == "render_time") value = item->getRenderTime();
  else if (column == "status") value = item->getStatus();
  else return std::string("n/a");
  // Null here means the item lacks the attribute; an unknown column has already returned.
  return value ? *value : std::string();
}
}  // namespace
