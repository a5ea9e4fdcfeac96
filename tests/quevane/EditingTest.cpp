// Editing the queue from Quevane: removing queued and history items,
// clearing both files, the selection snapshots, and what another process
// writes to the queue meanwhile.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "AppController.h"
#include "QuevaneFakes.h"
#include "SmallTmpfs.h"
#include "VexoEvent.h"
#include "VexoIfMac.h"
#include "VexoProtocolEvents.h"

using namespace qvqtest;

namespace {

enum { kRendering = 1, kPaused = 4 };

const char kRemoveTitle[] = "Are you sure that you want to remove the selected queued item(s)?";
const char kClearTitle[] = "Permanently delete ALL Quevane Queue items?";

class QuevaneEditing : public QuevaneTest {
 protected:
  void SetUp() override {
    QuevaneTest::SetUp();
    view.queueSource = &controller.queueDataSource();
    controller.awakeFromNib();
  }
  void state(int s) {
    vexoIf.notify(new VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, s));
    main.drain();
  }
  // A real second process appends an item to "RQ.txt" and ends.
  static void otherProcessAdds(const std::string& comp) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TarkuPISSRenderQueue queue;
      int ok = queue.StartTransaction();
      ok = ok && queue.AddNewRenderQueueItem(storedItem(comp, "Queued"));
      ok = ok && queue.Commit() == 1;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  void fill(const std::vector<std::string>& names, bool history = false) {
    std::vector<TarkuPISSRenderQueueItem*> items;
    for (const std::string& n : names) items.push_back(storedItem(n, history ? "Done" : "Queued"));
    writeFile(history, items);
  }

  ManualMainThread main;
  RecordingView view;
  RecordingLink link;
  VexoPriorityQueue queue{true};
  VexoIfMac vexoIf{&queue, &link};
  // The store work at once on this thread: these cases hold no lock.
  QuevaneStoreInline store;
  AppController controller{&view, &main, &vexoIf, &store};
};

}  // namespace

TEST_F(QuevaneEditing, RemovingAsksAndDeletesTheSelectedRowsItems) {
  struct Case {
    const char* name;
    std::vector<int> rows;
    int answer;  // 0 Yes, 1 No
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"rows 0 and 2 confirmed", {0, 2}, 0, {"B", "D"}},
      {"No changes nothing", {0, 2}, 1, {"A", "B", "C", "D"}},
      {"nothing selected does not ask", {}, 0, {"A", "B", "C", "D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill({"A", "B", "C", "D"});
    controller.reloadQueueData();
    view.queueSelection = c.rows;
    view.alerts.clear();
    view.alertAnswers = {c.answer};
    controller.removeQueueItem();
    if (c.rows.empty()) {
      EXPECT_TRUE(view.alerts.empty());
    } else {
      ASSERT_EQ(1u, view.alerts.size());
      EXPECT_EQ(kRemoveTitle, view.alerts[0].title);
      EXPECT_EQ("Selecting yes will remove the item(s) from the render queue. ", view.alerts[0].message);
      EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), view.alerts[0].buttons);
    }
    EXPECT_EQ(c.left, comps(false));
  }
}

TEST_F(QuevaneEditing, ItemsAnotherProcessAddsWhileTheAlertIsUpStayAndTheRightItemGoes) {
  fill({"A", "B", "C"});
  controller.reloadQueueData();
  // Between the list's fill and the removal the plug-in rewrites the file:
  // it adds an item at the end and another process moves A to the end.
  view.duringAlert = [] {
    otherProcessAdds("Added");
    TarkuPISSRenderQueue q;
    ASSERT_TRUE(q.StartTransaction());
    ASSERT_TRUE(q.MoveRenderQueueItem(1, 99));
    ASSERT_EQ(1, q.Commit());
  };
  view.queueSelection = {1};  // B
  view.alertAnswers = {0};
  controller.removeQueueItem();
  EXPECT_EQ((std::vector<std::string>{"C", "Added", "A"}), comps(false));
  EXPECT_TRUE(view.queueSelection.empty());
  EXPECT_EQ(-1, controller.viewedItemID());
  EXPECT_EQ(nullptr, view.detail);
  EXPECT_TRUE(view.called("adjust"));
  EXPECT_EQ("3 - Queued Item(s)", view.queueBarTitle);
}

TEST_F(QuevaneEditing, OneRowOfAnEarlierMultipleSelectionRemovesThatSelection) {
  fill({"A", "B", "C", "D"});
  controller.reloadQueueData();
  // Mouse changes: {} -> {0, 2} -> {2}: the snapshots are {} and {0, 2}...
  controller.outlineViewSelectionIsChanging({});
  controller.outlineViewSelectionIsChanging({0, 2});
  // ... and a third change keeps only the last two.
  controller.outlineViewSelectionIsChanging({0, 2, 3});
  ASSERT_EQ(2u, controller.selectionSnapshots().size());
  EXPECT_EQ((std::vector<int>{0, 2}), controller.selectionSnapshots()[0]);
  view.queueSelection = {2};
  view.alertAnswers = {1};  // No keeps the snapshots
  controller.removeQueueItem();
  EXPECT_EQ((std::vector<int>{0, 2}), view.queueSelection);  // extended to the older snapshot
  EXPECT_EQ(2u, controller.selectionSnapshots().size());
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D"}), comps(false));
  view.queueSelection = {2};
  view.alertAnswers = {0};
  controller.removeQueueItem();
  EXPECT_EQ((std::vector<std::string>{"B", "D"}), comps(false));
  EXPECT_TRUE(controller.selectionSnapshots().empty());
}

TEST_F(QuevaneEditing, HistoryItemsGoWithoutAskingAndTheListReloadsWithTheDrawerClosed) {
  fill({"H1", "H2", "H3"}, true);
  view.historyClosed = true;
  controller.reloadHistoryData(true);
  view.historySelection = {0, 2};
  view.calls.clear();
  controller.removeHistoryItem();
  EXPECT_TRUE(view.alerts.empty());
  EXPECT_EQ((std::vector<std::string>{"H2"}), comps(true));
  EXPECT_TRUE(view.called("reload history"));
  EXPECT_TRUE(view.called("adjust"));
  // Nothing selected: nothing happens.
  view.historySelection.clear();
  view.calls.clear();
  controller.removeHistoryItem();
  EXPECT_TRUE(view.calls.empty());
}

TEST_F(QuevaneEditing, ClearAsksWithNoAsDefaultAndIsRefusedWhileRendering) {
  fill({"A", "B"});
  fill({"H"}, true);
  view.alertAnswers = {0};  // "No"
  controller.clearQueue();
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ(kClearTitle, view.alerts[0].title);
  EXPECT_EQ((std::vector<std::string>{"No", "Yes"}), view.alerts[0].buttons);
  EXPECT_EQ(0, view.alerts[0].defaultButton);
  EXPECT_NE(std::string::npos, view.alerts[0].message.find("history items.\n\nNote: this action"));
  EXPECT_EQ(2u, comps(false).size());

  view.alertAnswers = {1};  // "Yes"
  view.calls.clear();
  controller.clearQueue();
  EXPECT_TRUE(comps(false).empty());
  EXPECT_TRUE(comps(true).empty());
  EXPECT_TRUE(view.called("display"));
  // Items the plug-in adds after the clear are kept.
  otherProcessAdds("Later");
  controller.reloadQueueData();
  EXPECT_EQ((std::vector<std::string>{"Later"}), comps(false));

  state(kRendering);
  state(kPaused);
  view.alerts.clear();
  controller.clearQueue();
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("Queue must be fully stopped before clearing. ", view.alerts[0].title);
  EXPECT_EQ((std::vector<std::string>{"Ok"}), view.alerts[0].buttons);
  EXPECT_EQ((std::vector<std::string>{"Later"}), comps(false));
}

TEST_F(QuevaneEditing, ADropWhileRenderingPausesFirstThenReordersKeepingAnAddedItem) {
  fill({"Active", "B", "C", "D"});
  state(kRendering);  // the list skips the active item: B, C, D
  ASSERT_EQ(3, controller.queueDataSource().getNumberOfRQItems());
  link.sent.clear();
  // Drag D in front of B.
  const RQItemNode* d = controller.queueDataSource().getValueAtRow(2);
  controller.reorderQueuedItems(RQItemDropInfo(0, {{d->getItemUID(), d->getUniqueID()}}));
  ASSERT_EQ(1u, link.sent.size());
  EXPECT_EQ(kVexoProtocolPauseRQReqEvent, link.sent[0].type);
  EXPECT_EQ((std::vector<std::string>{"Active", "B", "C", "D"}), comps(false));
  otherProcessAdds("Added");  // while the pause travels
  state(kPaused);
  EXPECT_EQ((std::vector<std::string>{"Active", "D", "B", "C", "Added"}), comps(false));
  ASSERT_EQ(2u, link.sent.size());
  // The queue is asked to go on (start or resume by the active item's status).
  EXPECT_TRUE(link.sent[1].type == kVexoProtocolResumeRQReqEvent || link.sent[1].type == kVexoProtocolStartRQReqEvent);
}

TEST_F(QuevaneEditing, StatusAreaAndSelectionsChooseTheDetailItem) {
  fill({"A", "B"});
  fill({"H"}, true);
  controller.reloadQueueData();
  controller.reloadHistoryData(true);
  // No active item: the detail view is cleared.
  controller.onStatusAreaClicked();
  EXPECT_EQ(nullptr, view.detail);
  EXPECT_EQ(-1, controller.viewedItemID());
  // A history selection shows its item and clears the queue's selection.
  view.queueSelection = {1};
  view.historySelection = {0};
  controller.historySelectionDidChange();
  ASSERT_NE(nullptr, view.detail);
  EXPECT_EQ("H", *view.detail->getCompositionName());
  EXPECT_TRUE(view.queueSelection.empty());
  // And the reverse.
  view.queueSelection = {1};
  controller.queueSelectionDidChange();
  EXPECT_EQ("B", *view.detail->getCompositionName());
  EXPECT_TRUE(view.historySelection.empty());
  // While rendering, the status area shows the active item.
  state(kRendering);
  controller.onStatusAreaClicked();
  ASSERT_NE(nullptr, view.detail);
  EXPECT_EQ("A", *view.detail->getCompositionName());
  EXPECT_EQ(controller.activeItem()->getUniqueID(), controller.viewedItemID());
}

namespace {

// The history's path, and its text as a move appends an item.
std::string historyPath() {
  TarkuPISSRenderQueueHistory history;
  return history.getPathToQueueFile();
}

std::string doneItem(const std::string& comp, const std::string& uid, const std::string& moduleBlockTail = "") {
  return "{\n\tKeyValuePair string\tProjectName proj.aep\n\tKeyValuePair string\tComp " + comp +
         "\n\tDynamicKVP string\tStatus Done\n\tKeyValuePair string\tQVQItemUID " + uid +
         "\n\t{\n\t\t{\n\t\t\tOutputSettings string\tOutputModuleName OM " + comp +
         "\n\t\t\tOutputSettings string\tOutputToPath /out/" + comp + ".mov\n\t\t}\n" + moduleBlockTail + "\t}\n}\n";
}

std::vector<std::string> rowComps(RQHistoryRows& source) {
  std::vector<std::string> out;
  for (long row = 0; row < source.numberOfChildrenOfItem(nullptr); ++row) {
    const RQItemNode* node = source.getValueAtRow(row);
    out.push_back(*node->getCompositionName() + "@" + std::to_string(node->getUniqueID()));
  }
  return out;
}

}  // namespace

// With the drawer open, each finished item's end reads only what was
// appended to the history; the rows keep only what they show, and the
// detail view and the row's outputs read the item whole.
TEST_F(QuevaneEditing, TheOpenDrawerReadsOnlyWhatWasAppended) {
  const std::string path = historyPath();
  ASSERT_TRUE(testhome::writeFile(path, doneItem("a", "ua") + doneItem("b", "ub")));
  std::vector<int> loaded;
  HistoryLoadListenerBridge::setHook([&](int count) { loaded.push_back(count); });
  view.historyClosed = false;
  controller.reloadHistoryData(true);
  EXPECT_EQ((std::vector<int>{1, 2}), loaded);

  // A move appends an item; the plug-in tells the item completed.
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    queue.AddNewRenderQueueItem(storedItem("c", "Done", {"/out/c.mov"}));
    ASSERT_EQ(1, queue.MoveRenderQueueItemToHistory(1));
    ASSERT_EQ(1, queue.Commit());
  }
  loaded.clear();
  vexoIf.notify(new VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, 5));
  main.drain();
  HistoryLoadListenerBridge::setHook(nullptr);
  EXPECT_EQ((std::vector<int>{3}), loaded);
  RQHistoryRows& source = controller.historyDataSource();
  EXPECT_EQ((std::vector<std::string>{"a@1", "b@2", "c@3"}), rowComps(source));

  const RQItemNode* row = source.getValueAtRow(2);
  EXPECT_EQ(0, row->getNumberOfOutputModules()) << "a row keeps no module";
  EXPECT_EQ(nullptr, row->getStringFromRQItemDataUsingCStringAsKey("OutputToPath"));
  view.historySelection = {2};
  controller.historySelectionDidChange();
  ASSERT_NE(nullptr, view.detail);
  ASSERT_EQ(1, view.detail->getNumberOfOutputModules());
  EXPECT_EQ("/out/c.mov", *view.detail->getOutputPathForOutputModule(0));
  EXPECT_EQ(row->getItemUID(), view.detail->getItemUID());
}

// Removing a history row streams the history: every other item's lines
// stay byte for byte (a line outside any module among them), the list
// keeps its other rows at their new places, and reads on in the new file.
TEST_F(QuevaneEditing, RemovingAHistoryRowKeepsEveryOtherLine) {
  const std::string path = historyPath();
  const std::string stray = "\t\t\tOutputSettings string\tLeft here\n";
  const std::string a = doneItem("a", "ua", stray), b = doneItem("b", "ub"), c = doneItem("c", "uc");
  ASSERT_TRUE(testhome::writeFile(path, a + b + "\n" + c));
  view.historyClosed = false;
  controller.reloadHistoryData(true);
  RQHistoryRows& source = controller.historyDataSource();
  ASSERT_EQ((std::vector<std::string>{"a@1", "b@2", "c@3"}), rowComps(source)) << "no item joins another";

  view.historySelection = {1};
  std::vector<int> loaded;
  HistoryLoadListenerBridge::setHook([&](int count) { loaded.push_back(count); });
  controller.removeHistoryItem();
  EXPECT_EQ(a + "\n" + c, testhome::readFile(path));
  EXPECT_EQ((std::vector<std::string>{"a@1", "c@2"}), rowComps(source));
  EXPECT_TRUE(loaded.empty()) << "the list read nothing again";

  // The rows still name their items: the detail of the last row, then a
  // removal of the first and the last by their identifiers.
  view.historySelection = {1};
  controller.historySelectionDidChange();
  ASSERT_NE(nullptr, view.detail);
  EXPECT_EQ("/out/c.mov", *view.detail->getOutputPathForOutputModule(0));
  ASSERT_TRUE(testhome::writeFile(path, testhome::readFile(path) + doneItem("d", "ud")));
  controller.reloadHistoryData(true);
  HistoryLoadListenerBridge::setHook(nullptr);
  EXPECT_EQ((std::vector<int>{3}), loaded);
  EXPECT_EQ((std::vector<std::string>{"a@1", "c@2", "d@3"}), rowComps(source));
  view.historySelection = {0, 2};
  controller.removeHistoryItem();
  EXPECT_EQ("\n" + c, testhome::readFile(path)) << "the line between items stays";
  EXPECT_EQ((std::vector<std::string>{"c@1"}), rowComps(source));
}

// While the open drawer's list reads the history, the plug-in's move of a
// finished item (a real second process) goes through at once: the list
// holds the history's lock only to open it. The item moved meanwhile is
// read by the next fill, once.
TEST_F(QuevaneEditing, AMoveWhileTheListReadsNeverWaitsForIt) {
  fill({"H1", "H2", "H3"}, true);
  writeFile(false, {storedItem("Q1", "Done")});
  int moveStatus = -1;
  HistoryLoadListenerBridge::setHook([&](int count) {
    if (count != 2 || moveStatus != -1) return;
    const pid_t child = fork();
    if (child == 0) {
      TarkuPISSRenderQueue queue;
      const bool moved = queue.StartTransaction() && queue.MoveRenderQueueItemToHistory(1) && queue.Commit() == 1;
      _exit(moved ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    moveStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  });
  view.historyClosed = false;
  controller.reloadHistoryData(true);
  HistoryLoadListenerBridge::setHook(nullptr);
  EXPECT_EQ(0, moveStatus) << "the move went through while the list read";
  RQHistoryRows& source = controller.historyDataSource();
  EXPECT_EQ(3, source.numberOfChildrenOfItem(nullptr));
  controller.reloadHistoryData(true);
  ASSERT_EQ(4, source.numberOfChildrenOfItem(nullptr));
  EXPECT_EQ("Q1", *source.getValueAtRow(3)->getCompositionName());
}

namespace {

// A stored item with a given identifier (empty: none).
TarkuPISSRenderQueueItem* itemWithUid(const std::string& comp, const char* status, const std::string& uid) {
  TarkuPISSRenderQueueItem* item = storedItem(comp, status, {}, false);
  if (!uid.empty()) item->Add("KeyValuePair", "QVQItemUID", uid.c_str());
  return item;
}

// Runs change in a real second process and waits for it; true when it
// reported success.
bool inOtherProcess(const std::function<bool()>& change) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(change() ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process puts a new item "N" in front of the queue: every row's
// place is one too low afterwards.
bool otherProcessPutsOneInFront() {
  return inOtherProcess([] {
    TarkuPISSRenderQueue queue;
    if (!queue.StartTransaction()) return false;
    queue.AddNewRenderQueueItem(itemWithUid("N", "Queued", "n"));
    const int last = queue.NumberOfRenderQueueItemsInList();
    return queue.MoveRenderQueueItem(last, 1) && queue.Commit() == 1;
  });
}

// Another process removes the history's second item.
bool otherProcessRemovesTheSecondHistoryItem() {
  return inOtherProcess([] {
    TarkuPISSRenderQueueHistory history;
    int removed = 0;
    return history.RewriteEachItem(
               [](TarkuPISSRenderQueueItem&, int place) {
                 return place == 2 ? TarkuPISSRenderQueueHistory::kDropItem : TarkuPISSRenderQueueHistory::kKeepItem;
               },
               nullptr, &removed) == 1 &&
           removed == 1;
  });
}

}  // namespace

// Two items sharing an identifier ("A" and "C" both carry X, a copied or
// restored item): the first keeps it, and the later one's row names no
// item until a write gives it its own. Every row action acts on the item
// its row names, by its identifier alone, however the places moved; an
// action on a row that names none is refused, the item left as it is, the
// user told, and the file written with the later item's own identifier,
// so that the list shown again names it.
TEST_F(QuevaneEditing, ARepeatedIdentifierNeverTurnsAnActionToAnotherRow) {
  enum Action { kRemove, kDrop, kRemoveHistory };
  struct Case {
    const char* name;
    Action action;
    std::vector<int> rows;
    long drop;                    // the drop row (kDrop)
    bool (*meanwhile)();          // another process changes the file first (null: none)
    std::vector<std::string> left;
    const char* told;             // the alert after the action (null: none)
    std::vector<std::string> again;  // after the list is shown again, the same action (empty: not tried)
  };
  const char* kNotRemoved = "Some of the selected queued items were not removed.";
  const char* kNotMoved = "The queued items were not moved.";
  const char* kHistoryNotRemoved = "Some of the selected history items were not removed.";
  const Case cases[] = {
      {"Remove of the later X row: refused", kRemove, {2}, 0, nullptr, {"A", "B", "C", "D"}, kNotRemoved,
       {"A", "B", "D"}},
      {"Remove of the first X row", kRemove, {0}, 0, nullptr, {"B", "C", "D"}, nullptr, {}},
      {"Remove of both X rows: the later one refused", kRemove, {0, 2}, 0, nullptr, {"B", "C", "D"}, kNotRemoved, {}},
      {"Remove of a unique row after the places moved", kRemove, {1}, 0, otherProcessPutsOneInFront,
       {"N", "A", "C", "D"}, nullptr, {}},
      {"Remove of the first X row after the places moved", kRemove, {0}, 0, otherProcessPutsOneInFront,
       {"N", "B", "C", "D"}, nullptr, {}},
      {"Remove of the later X row after the places moved: refused", kRemove, {2}, 0, otherProcessPutsOneInFront,
       {"N", "A", "B", "C", "D"}, kNotRemoved, {}},
      {"drag of the later X row to the top: refused", kDrop, {2}, 0, nullptr, {"A", "B", "C", "D"}, kNotMoved,
       {"C", "A", "B", "D"}},
      {"drag of the first X row to the bottom", kDrop, {0}, 4, nullptr, {"B", "C", "D", "A"}, nullptr, {}},
      {"drag onto the later X row: refused", kDrop, {3}, 2, nullptr, {"A", "B", "C", "D"}, kNotMoved, {}},
      {"drag of the first X row to the bottom after the places moved", kDrop, {0}, 4, otherProcessPutsOneInFront,
       {"N", "B", "C", "D", "A"}, nullptr, {}},
      {"drag of the later X row after the places moved: refused", kDrop, {2}, 0, otherProcessPutsOneInFront,
       {"N", "A", "B", "C", "D"}, kNotMoved, {}},
      {"history Remove of the later X row: refused", kRemoveHistory, {2}, 0, nullptr, {"A", "B", "C", "D"},
       kHistoryNotRemoved, {"A", "B", "D"}},
      {"history Remove of the first X row", kRemoveHistory, {0}, 0, nullptr, {"B", "C", "D"}, nullptr, {}},
      {"history Remove of a unique row after the places moved", kRemoveHistory, {3}, 0,
       otherProcessRemovesTheSecondHistoryItem, {"A", "C"}, nullptr, {}},
      {"history Remove of the first X row after the places moved", kRemoveHistory, {0}, 0,
       otherProcessRemovesTheSecondHistoryItem, {"C", "D"}, nullptr, {}},
      {"history Remove of the later X row after the places moved: refused", kRemoveHistory, {2}, 0,
       otherProcessRemovesTheSecondHistoryItem, {"A", "C", "D"}, kHistoryNotRemoved, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool history = c.action == kRemoveHistory;
    const char* status = history ? "Done" : "Queued";
    writeFileAsIs(history, {itemWithUid("A", status, "X"), itemWithUid("B", status, "b"),
                            itemWithUid("C", status, "X"), itemWithUid("D", status, "d")});
    // The lists read, another process's change (if any), the action.
    auto act = [&](bool first) {
      view.historyClosed = false;
      controller.reloadQueueData();
      controller.reloadHistoryData(true);
      if (first && c.meanwhile) {
        EXPECT_TRUE(c.meanwhile());
      }
      view.alerts.clear();
      if (c.action == kRemove) {
        view.queueSelection = c.rows;
        view.alertAnswers = {0};
        controller.removeQueueItem();
      } else if (c.action == kDrop) {
        RQItemsDataSource& source = controller.queueDataSource();
        std::vector<const RQItemNode*> dragged;
        for (int row : c.rows) dragged.push_back(source.getValueAtRow(row));
        source.writeItems(dragged);
        source.acceptDrop(c.drop);
      } else {
        view.historySelection = c.rows;
        controller.removeHistoryItem();
      }
    };
    act(true);
    EXPECT_EQ(c.left, comps(history));
    std::vector<std::string> titles;
    for (const QuevaneAlert& a : view.alerts)
      if (a.title != kRemoveTitle) titles.push_back(a.title);
    EXPECT_EQ(c.told ? std::vector<std::string>{c.told} : std::vector<std::string>{}, titles);
    if (c.told) {
      const std::string& message = view.alerts.back().message;
      EXPECT_NE(std::string::npos, message.find("\"C\" had no identifier of its own in")) << message;
      EXPECT_NE(std::string::npos, message.find("look at the list again and choose the item there")) << message;
    }
    // No two items of the file carry one identifier after the action.
    std::set<std::string> uids;
    size_t items = 0;
    {
      std::unique_ptr<TarkuPISSRenderQueue> file(history ? new TarkuPISSRenderQueueHistory()
                                                         : new TarkuPISSRenderQueue());
      const std::string text = testhome::readFile(file->getPathToQueueFile());
      for (size_t at = text.find("QVQItemUID "); at != std::string::npos; at = text.find("QVQItemUID ", at + 1)) {
        uids.insert(text.substr(at, text.find('\n', at) - at));
        ++items;
      }
    }
    EXPECT_EQ(c.left.size(), items);
    EXPECT_EQ(items, uids.size()) << "a repeat is written away by the action's write";
    if (!c.again.empty()) {
      SCOPED_TRACE("shown again");
      act(false);
      EXPECT_EQ(c.again, comps(history));
      EXPECT_TRUE(view.alerts.empty() || view.alerts.back().title == kRemoveTitle);
    }
  }
}

// Send to AE names the row's item by its identifier alone: the first of
// two rows sharing an identifier is sent by it and read as itself; the
// later one names no item (the plug-in refuses it and tells).
TEST_F(QuevaneEditing, SendToAENamesOnlyTheRowThatKeepsARepeatedIdentifier) {
  writeFileAsIs(true, {itemWithUid("A", "Done", "X"), itemWithUid("B", "Done", "b"), itemWithUid("C", "Done", "X")});
  view.historyClosed = false;
  controller.reloadHistoryData(true);
  view.historyRow = 2;
  controller.sendToAfterEffects();
  view.historyRow = 0;
  controller.sendToAfterEffects();
  ASSERT_EQ(2u, link.sent.size());
  EXPECT_EQ(kVexoProtocolRQCopyToAEEvent, link.sent[0].type);
  EXPECT_EQ(3, link.sent[0].index);
  EXPECT_EQ("", link.sent[0].uid) << "the later row names no item";
  EXPECT_EQ(1, link.sent[1].index);
  EXPECT_EQ("X", link.sent[1].uid);
  // What the plug-in reads and marks with those references.
  TarkuPISSRenderQueueHistory history;
  std::unique_ptr<TarkuPISSRenderQueueItem> row;
  int place = -1;
  TarkuQVQRefOutcome met = kQVQRefFound;
  ASSERT_EQ(1, TarkuQVQFindHistoryItem(&history, {"", 3}, &row, &place, &met));
  EXPECT_EQ(nullptr, row);
  EXPECT_EQ(kQVQRefUnnamed, met);
  ASSERT_EQ(1, TarkuQVQFindHistoryItem(&history, {"X", 1}, &row, &place));
  ASSERT_NE(nullptr, row);
  EXPECT_EQ("A", TarkuQVQGetString(row.get(), "KeyValuePair", "Comp"));
  EXPECT_EQ(1, place);

  // An item appended with B's identifier (as a move appends a restored
  // item): the list reads only what was appended, and its row names none.
  {
    TarkuPISSRenderQueueItem* copy = itemWithUid("D", "Done", "b");
    std::string text;
    copy->write(&text);
    delete copy;
    const std::string path = history.getPathToQueueFile();
    ASSERT_TRUE(testhome::writeFile(path, testhome::readFile(path) + text));
  }
  controller.reloadHistoryData(true);
  view.historyRow = 3;
  controller.sendToAfterEffects();
  view.historyRow = 1;
  controller.sendToAfterEffects();
  ASSERT_EQ(4u, link.sent.size());
  EXPECT_EQ(4, link.sent[2].index);
  EXPECT_EQ("", link.sent[2].uid);
  EXPECT_EQ(2, link.sent[3].index);
  EXPECT_EQ("b", link.sent[3].uid);
}

// On a full disk Quevane's Remove (queue and history) cannot write: the
// user is told which file and why, and each file is as it was. Clear needs
// no room and empties both; on a file system that takes no write at all
// it tells, and nothing is cleared.
TEST_F(QuevaneEditing, RemoveAndClearTellWhenTheyCannotWrite) {
  std::string folder;
  {
    TarkuPISSRenderQueue queue;
    folder = queue.getPathToQueueFile();
    folder = folder.substr(0, folder.rfind('/'));
  }
  fill({"A", "B", "C"});
  fill({"H1", "H2", "H3"}, true);
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(testhome::mountSmallTmpfsOver(folder, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::string queuePath = folder + "/" TARKU_PISS_RQ_FILE, historyPath = folder + "/" TARKU_PISS_RQ_HISTORY_FILE;
  const std::string queueBefore = testhome::readFile(queuePath), historyBefore = testhome::readFile(historyPath);
  // The shadow is a second name of the history, as an earlier Remove
  // leaves it: a rewrite frees no room by replacing it.
  const std::string shadowPath = folder + "/" TARKU_PISS_RQ_HISTORY_SHADOW_FILE;
  ASSERT_EQ(0, unlink(shadowPath.c_str()));
  ASSERT_EQ(0, ::link(historyPath.c_str(), shadowPath.c_str()));
  ASSERT_NO_FATAL_FAILURE(testhome::fillToTheLastBlock(folder + "/filler"));
  view.historyClosed = false;
  controller.reloadQueueData();
  controller.reloadHistoryData(true);

  struct Case {
    const char* name;
    bool history;
    const char* title;
  } cases[] = {
      {"queue Remove", false, "The selected queued item(s) were not removed."},
      {"history Remove", true, "The selected history item(s) were not removed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.alerts.clear();
    if (c.history) {
      view.historySelection = {1};
      controller.removeHistoryItem();
    } else {
      view.queueSelection = {1};
      view.alertAnswers = {0};
      controller.removeQueueItem();
    }
    if (view.alerts.empty()) {
      ADD_FAILURE() << "nothing told";
      continue;
    }
    const QuevaneAlert& told = view.alerts.back();
    EXPECT_EQ(c.title, told.title);
    EXPECT_NE(std::string::npos, told.message.find(folder + "/")) << told.message;
    EXPECT_NE(std::string::npos, told.message.find("No space left on device")) << told.message;
    EXPECT_NE(std::string::npos, told.message.find(c.history ? "the history is as it was" : "The queue is as it was"))
        << told.message;
    EXPECT_EQ(queueBefore, testhome::readFile(queuePath));
    EXPECT_EQ(historyBefore, testhome::readFile(historyPath));
  }
  // The rows are all listed again, as the files hold them.
  controller.reloadQueueData();
  controller.reloadHistoryData(true);
  EXPECT_EQ(3, controller.queueDataSource().getNumberOfRQItems());
  EXPECT_EQ(3, controller.historyDataSource().numberOfChildrenOfItem(nullptr));

  // A file system that takes no write: Clear tells, and clears nothing.
  ASSERT_EQ(0, mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
  view.alerts.clear();
  view.alertAnswers = {1};  // "Yes"
  controller.clearQueue();
  // (The lists' reload after it cannot read the files either, and says so.)
  ASSERT_LE(2u, view.alerts.size());
  EXPECT_EQ("The Quevane queue could not be cleared.", view.alerts[1].title);
  EXPECT_NE(std::string::npos, view.alerts[1].message.find("Read-only file system")) << view.alerts[1].message;
  EXPECT_NE(std::string::npos, view.alerts[1].message.find(folder + "/")) << view.alerts[1].message;
  EXPECT_NE(std::string::npos, view.alerts[1].message.find("Nothing was cleared")) << view.alerts[1].message;
  for (size_t i = 2; i < view.alerts.size(); ++i)
    EXPECT_NE(std::string::npos, view.alerts[i].message.find("Read-only file system")) << view.alerts[i].message;
  EXPECT_EQ(queueBefore, testhome::readFile(queuePath));
  EXPECT_EQ(historyBefore, testhome::readFile(historyPath));

  // Full but writable again: Clear empties both (it needs no room).
  ASSERT_EQ(0, mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, nullptr));
  view.alerts.clear();
  view.alertAnswers = {1};
  controller.clearQueue();
  EXPECT_EQ(1u, view.alerts.size()) << view.alerts.back().title << ": " << view.alerts.back().message;
  EXPECT_EQ("", testhome::readFile(queuePath));
  EXPECT_EQ("", testhome::readFile(historyPath));
}

// A stray "{" among a queued item's own records: Quevane lists its row by
// its status and identifier, a Remove of the row above it leaves it whole
// (its records written back as its own), and a Remove of its own row
// takes it and nothing else.
TEST_F(QuevaneEditing, AnItemWithAStrayBraceAmongItsRecordsKeepsItsRowThroughRemove) {
  auto item = [](const std::string& comp, bool stray) {
    return "{\n\tKeyValuePair string\tProjectName proj.aep\n" + std::string(stray ? "\t{\n" : "") +
           "\tKeyValuePair string\tComp " + comp + "\n\tKeyValuePair string\tQVQItemUID u-" + comp +
           "\n\tDynamicKVP string\tStatus Queued\n\t{\n\t\t{\n\t\t\tOutputSettings string\tOutputToPath /out/" + comp +
           ".mov\n\t\t}\n\t}\n}\n";
  };
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  ASSERT_TRUE(testhome::writeFile(queuePath, item("A", false) + item("B", true) + item("C", false)));
  controller.reloadQueueData();
  ASSERT_EQ(3, controller.queueDataSource().getNumberOfRQItems());
  EXPECT_EQ("u-B", controller.queueDataSource().getValueAtRow(1)->getItemUID());
  EXPECT_TRUE(view.alerts.empty());

  view.queueSelection = {0};
  view.alertAnswers = {0};
  controller.removeQueueItem();
  EXPECT_EQ((std::vector<std::string>{"B", "C"}), comps(false));
  EXPECT_EQ(item("B", false) + item("C", false), testhome::readFile(queuePath));

  controller.reloadQueueData();
  ASSERT_EQ(2, controller.queueDataSource().getNumberOfRQItems());
  EXPECT_EQ("u-B", controller.queueDataSource().getValueAtRow(0)->getItemUID());
  view.queueSelection = {0};
  view.alertAnswers = {0};
  controller.removeQueueItem();
  EXPECT_EQ((std::vector<std::string>{"C"}), comps(false));
}

// The alerts for a queue file or a history Quevane cannot read give the
// store's reason and say what a move and Clear really do.
TEST_F(QuevaneEditing, TheAlertsForAFileItCannotReadSayWhatAMoveAndClearDo) {
  std::string queuePath, historyPath;
  {
    TarkuPISSRenderQueueHistory history;
    historyPath = history.getPathToQueueFile();
    queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  }
  const std::string damaged = "{\n\tKeyValuePair string\tComp X\n\n\t{\n\t}\n}\n";
  const std::string clear =
      "Clear empties both the queue and the whole history without reading them: every queued and finished item is "
      "deleted.";
  ASSERT_TRUE(testhome::writeFile(queuePath, damaged));
  controller.reloadQueueData();
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("The Quevane queue cannot be shown in full.", view.alerts[0].title);
  EXPECT_EQ("Ambrel Pro could not read it: '" + queuePath + "' is not read: its item 1 has a blank line; it is left "
            "as it is. " + clear,
            view.alerts[0].message);

  view.alerts.clear();
  ASSERT_TRUE(testhome::writeFile(historyPath, damaged));
  view.historyClosed = false;
  controller.reloadHistoryData(true);
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("The Quevane history cannot be shown.", view.alerts[0].title);
  EXPECT_EQ("Ambrel Pro could not read it: '" + historyPath + "' is not read: its item 1 has a blank line; it is "
            "left as it is. A finished item is still added to its end when the file ends with a whole item and stays "
            "within its size bound: it is kept there, though not shown until the history can be read. A finished "
            "item that cannot be added stays in the queue. " + clear,
            view.alerts[0].message);
}
