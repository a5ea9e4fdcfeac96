// Quevane's item nodes and the data sources of the queue and history lists.
#include <future>

#include "QuevaneFakes.h"
#include "TarkuPISSFileIO.h"

using namespace qvqtest;

namespace {

// The text depends on the number alone, so a start time can be compared exactly, whatever the time
// zone or locale of the machine.
class FixedFormatter : public QuevaneDateFormatter {
 public:
  std::string fullDateShortTime(int64_t seconds) const override { return "at " + std::to_string(seconds); }
};

// Collects the ids in row order, so one comparison checks which items a list shows and also their
// order.
std::vector<int> ids(const RQItemsDataSource& source) {
  std::vector<int> out;
  for (long row = 0; row < source.getNumberOfRQItems(); ++row) out.push_back(source.getValueAtRow(row)->getUniqueID());
  return out;
}

std::string text(const QuevaneCellValue& value) {
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (auto* n = std::get_if<long long>(&value)) return "#" + std::to_string(*n);
  return "<none>";
}

class QuevaneLists : public QuevaneTest {};

}  // namespace

TEST_F(QuevaneLists, TheQueueListShowsWaitingItemsWithTheirPositions) {
  // Ids are one-based positions in the stored file and skipped items still count: "a" is 1, "c" is
  // 3 because "b" is Done, and "g" and "h" are 7 and 8. The status must match exactly, so
  // "queued", "Queued " with its trailing space and a null status are left out.
  writeFile(false, {storedItem("a", "Queued"), storedItem("b", "Done"), storedItem("c", "Paused"),
                    storedItem("d", "queued"), storedItem("e", "Queued "), storedItem("f", nullptr),
                    storedItem("g", "QueuedExternalRender"), storedItem("h", "Rendering")});
  RQItemsDataSource source;
  source.setShouldSkipFirstItem(false);
  source.refresh();
  EXPECT_EQ((std::vector<int>{1, 3, 7, 8}), ids(source));
  EXPECT_EQ(nullptr, source.getActiveRQItemNode());
  EXPECT_EQ(RQItemNode::kSourceQueue, source.getValueAtRow(0)->getSourceType());

  // With the flag on, the first waiting item leaves the rows and becomes the active node. Ids
  // don't shift: row 0 now holds id 3.
  source.setShouldSkipFirstItem(true);
  source.refresh();
  ASSERT_NE(nullptr, source.getActiveRQItemNode());
  EXPECT_EQ(1, source.getActiveRQItemNode()->getUniqueID());
  EXPECT_EQ((std::vector<int>{3, 7, 8}), ids(source));
  EXPECT_EQ(3, source.numberOfChildrenOfItem(nullptr));
  EXPECT_EQ(source.getValueAtRow(1), source.childOfItem(1, nullptr));
  EXPECT_FALSE(source.isItemExpandable(source.getValueAtRow(0)));

  EXPECT_EQ("#0", text(source.objectValueForColumn("Controls", source.getValueAtRow(0))));
  EXPECT_EQ("c  [ proj.aep ]", text(source.objectValueForColumn("primaryColumn", source.getValueAtRow(0))));
  EXPECT_EQ("-", text(source.objectValueForColumn("primaryColumn", nullptr)));

  // The lists never keep the queue's lock.
  TarkuPISSRenderQueue probe;
  // The attempt runs on a second thread, so it doesn't depend on whether this thread could retake
  // a lock it already held. get() waits for the result, which keeps the captured probe alive long
  // enough.
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                PISSFileLock lock;
                return lock.acquire(std::string(probe.getPathToQueueFile()) + ".lock", 0);
              }).get());
}

TEST_F(QuevaneLists, ANodeCopiesTheStoredRecords) {
  FixedFormatter formatter;
  // The formatter is set for all nodes, not for one, and is passed as a pointer to a local. It is
  // therefore reset below; the start time still reads correctly afterwards because its text was
  // made while the data was being set.
  RQItemNodeSetDateFormatter(&formatter);
  auto* stored = storedItem("main", "Done", {"Disk:out:a.mov", "Disk:out:b_[##].png"});
  stored->Add("DynamicKVP", "Comp", "second comp record");
  stored->Add("DynamicKVP", "QVQTimeStarted", 1700000000);
  stored->Add("DynamicKVP", "QVQTimeDuration", 3725);
  stored->Add("KeyValuePair", "p0000", "-x");
  stored->Add("KeyValuePair", "p0001", "-y");
  RQItemNode node;
  node.setRenderQueueItemData(stored, 4);
  RQItemNodeSetDateFormatter(nullptr);
  EXPECT_EQ(4, node.getUniqueID());
  EXPECT_EQ("main", *node.getCompositionName()) << "the first record of a key wins";
  // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds.
  EXPECT_EQ("01:02:05", *node.getRenderTime());
  EXPECT_EQ("at 1700000000", *node.getStartTime());
  EXPECT_EQ(2, node.getNumberOfCustomAttribs());
  EXPECT_FALSE(node.isExternalRender());
  EXPECT_EQ(32u, node.getItemUID().size());
  EXPECT_EQ(2, node.getNumberOfOutputModules());
  EXPECT_EQ("Disk:out:b_[##].png", *node.getOutputPathForOutputModule(1));
  EXPECT_EQ("OM main", *node.getNameForOutputModule(0));
  // Index 2 is one past the last of the two modules and yields the text "n/a", while the lookup of
  // "Format" in an existing module yields null. Callers have to expect both.
  EXPECT_EQ("n/a", *node.getAttributeFromOutputModule(2, "OutputToPath"));
  EXPECT_EQ(nullptr, node.getAttributeFromOutputModule(0, "Format"));
  EXPECT_EQ(nullptr, node.getProjectType());

  auto copy = node.clone();
  EXPECT_EQ(node.getAttributes(), copy->getAttributes());
  EXPECT_EQ(node.getOutputModules(), copy->getOutputModules());
  EXPECT_EQ(4, copy->getUniqueID());
  EXPECT_EQ(2, copy->getNumberOfCustomAttribs());

  // Without "Status", a renderer name makes an external render.
  TarkuPISSRenderQueueItem external;
  external.Add("KeyValuePair", "ProjectTypeER", "Cinema 4D");
  RQItemNode externalNode;
  externalNode.setRenderQueueItemData(&external, 1);
  EXPECT_TRUE(externalNode.isExternalRender());
  RQItemNode untouched;
  // Null data leaves the node as it was built: the id stays -1 and the 9 is not taken over.
  untouched.setRenderQueueItemData(nullptr, 9);
  EXPECT_EQ(-1, untouched.getUniqueID());
  // The nodes don't take ownership of the record. It is freed here while node and its clone still
  // exist, so their destructors must not touch it.
  delete stored;
}

TEST_F(QuevaneLists, TimeTexts) {
  struct Case {
    long seconds;
    // Hours run on past a day: 90000 seconds are 25 hours. A negative duration counts as unknown,
    // whereas zero is a real one.
    const char* text;
  } cases[] = {{3725, "01:02:05"}, {90000, "25:00:00"}, {-1, "??:??:??"}, {0, "00:00:00"}, {59, "00:00:59"}};
  for (const Case& c : cases) {
    char buffer[101] = {0};
    RQItemNode::secondsToTimeString(c.seconds, buffer, 100);
    EXPECT_STREQ(c.text, buffer) << c.seconds;
  }
  char small[4] = {0};
  // The size includes the terminator, so four bytes hold three characters of "01:02:05" and the
  // text is cut, not overrun.
  RQItemNode::secondsToTimeString(3725, small, sizeof small);
  EXPECT_STREQ("01:", small);
  EXPECT_EQ("-", RQItemNode::secondsToTimeString(nullptr));
}

TEST_F(QuevaneLists, DropsBetweenRowsReachTheReorderAction) {
  writeFile(false, {storedItem("a", "Queued"), storedItem("b", "Queued"), storedItem("c", "Queued")});
  RQItemsDataSource source;
  source.setShouldSkipFirstItem(false);
  source.refresh();
  std::vector<RQItemDropInfo> drops;
  // No action: a drop is accepted and nothing happens.
  EXPECT_TRUE(source.acceptDrop(1));
  source.setReorderAction([&](const RQItemDropInfo& info) { drops.push_back(info); });
  EXPECT_FALSE(source.validateDrop(-1)) << "a drop on a row";
  EXPECT_TRUE(source.validateDrop(0));
  // The drag keeps the order in which the nodes are given, so id 3 from row 2 comes first in the
  // keys.
  EXPECT_TRUE(source.writeItems({source.getValueAtRow(2), source.getValueAtRow(0)}));
  EXPECT_TRUE(source.acceptDrop(1));
  EXPECT_TRUE(source.acceptDrop(3));
  // Exactly two drops also shows that the one accepted before the action was set is not delivered
  // later.
  ASSERT_EQ(2u, drops.size());
  EXPECT_EQ(1, drops[0].getDropTargetIndex());
  EXPECT_FALSE(drops[0].shouldInsertAtBottom());
  ASSERT_EQ(2u, drops[0].getSelectedRQItemKeys().size());
  EXPECT_EQ(3, drops[0].getSelectedRQItemKeys()[0].listId);
  EXPECT_EQ(source.getValueAtRow(2)->getItemUID(), drops[0].getSelectedRQItemKeys()[0].uid);
  // With three rows, target 3 is the gap below the last one and means the bottom; target 1 lies
  // between rows.
  EXPECT_TRUE(drops[1].shouldInsertAtBottom());
  // A refresh forgets the drag.
  source.refresh();
  // The action still runs after the refresh, but with no keys, so a reorder action must cope with
  // an empty selection.
  source.acceptDrop(0);
  EXPECT_TRUE(drops.back().getSelectedRQItemKeys().empty());
}

TEST_F(QuevaneLists, TheHistoryListShowsFinishedItemsAndReportsItsLoad) {
  std::vector<int> loaded;
  // The hook is shared by all sources and holds a reference to loaded, so it must be cleared
  // before this test returns.
  HistoryLoadListenerBridge::setHook([&](int count) { loaded.push_back(count); });
  RQHistoryDataSource empty;
  empty.refresh();
  EXPECT_EQ(0, empty.numberOfChildrenOfItem(nullptr));
  EXPECT_TRUE(loaded.empty());

  auto* done = storedItem("a", "Done");
  done->Add("DynamicKVP", "QVQTimeDuration", 65);
  writeFile(true, {done, storedItem("b", "QueuedExternalRender"), storedItem("c", "UserStopped"),
                   storedItem("d", "Done "), storedItem("e", "Error")});
  RQHistoryDataSource source;
  source.refresh();
  HistoryLoadListenerBridge::setHook(nullptr);
  // The count rises with each record read, not with each row shown: five reports arrive although
  // "b" and "d" are filtered out and three rows remain.
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), loaded);
  ASSERT_EQ(3, source.numberOfChildrenOfItem(nullptr));
  EXPECT_EQ(1, source.getValueAtRow(0)->getUniqueID());
  EXPECT_EQ(3, source.getValueAtRow(1)->getUniqueID());
  EXPECT_EQ(5, source.getValueAtRow(2)->getUniqueID());
  EXPECT_EQ(RQItemNode::kSourceHistory, source.getValueAtRow(0)->getSourceType());
  // Row 3 is one past the end and gives null.
  EXPECT_EQ(nullptr, source.getValueAtRow(3));
  const RQItemNode* first = source.getValueAtRow(0);
  struct Case {
    const char* column;
    const char* value;
  } cases[] = {{"composition", "a"}, {"project", "proj.aep"}, {"render_time", "00:01:05"},
               {"start_time", ""},   {"status", "Done"},      {"action", "n/a"}, {"play", "n/a"}};
  for (const Case& c : cases) EXPECT_EQ(c.value, text(source.objectValueForColumn(c.column, first))) << c.column;
  EXPECT_EQ(0, source.numberOfChildrenOfItem(first));
  EXPECT_FALSE(source.isItemExpandable(first));
}
