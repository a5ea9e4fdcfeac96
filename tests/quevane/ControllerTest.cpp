// Quevane's controller: the plug-in's messages, the window's state and
// faces, progress texts, the user's requests, copy-back and reordering.
#include "AppController.h"
#include "QuevaneFakes.h"
#include "VexoEvent.h"
#include "VexoIfMac.h"
#include "VexoProtocolEvents.h"

using namespace qvqtest;

namespace {

// Drives an AppController through its message path while a recording view and a recording link
// stand in for the window and the pipe. A typical case writes the queue or history file, delivers
// a message or calls a user action, and then compares the controller's flags, the calls and texts
// kept by the view, and the messages kept by the link. The file has to be written before the
// message, because the controller takes its items from it while handling the message. Recorded
// calls, alerts and sent messages pile up within a case, so many steps clear them first.
enum { kQueued = 0, kRendering = 1, kUserStopped = 2, kFailed = 3, kPaused = 4, kCompleted = 5, kExternal = 6 };

class QuevaneController : public QuevaneTest {
 protected:
  void SetUp() override {
    QuevaneTest::SetUp();
    // The view gets the queue's data source before awakeFromNib, which already makes calls on the
    // view.
    view.queueSource = &controller.queueDataSource();
    controller.awakeFromNib();
  }

  // Notifying alone does not run the controller: its work waits on the manual main thread until
  // drain(). After this returns, the effects can be checked at once. Callers pass a new event and
  // do not delete it afterwards.
  void deliver(VexoIPCEvent* event) {
    vexoIf.notify(event);
    main.drain();
  }
  // Paths and index are the same for every state, so the item a test sees as active comes from the
  // queue file and not from this message.
  void state(int s) { deliver(new VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, s)); }

  ManualMainThread main;
  RecordingView view;
  RecordingLink link;
  VexoPriorityQueue queue{true};
  VexoIfMac vexoIf{&queue, &link};
  // The store work at once on this thread: these cases hold no lock.
  QuevaneStoreInline store;
  // Declared last because it is given the addresses of the members above; members are destroyed in
  // reverse order, so the controller goes before the objects it points to.
  AppController controller{&view, &main, &vexoIf, &store};
};

}  // namespace

TEST_F(QuevaneController, SetUpHidesAndShowsTheRenderFace) {
  // Both calls come from awakeFromNib in SetUp.
  EXPECT_EQ((std::vector<std::string>{"hide", "face Render"}), view.calls);
  EXPECT_FALSE(controller.isRendering());
  EXPECT_FALSE(controller.isPaused());
  // -1 means that the detail view shows no item.
  EXPECT_EQ(-1, controller.viewedItemID());
}

TEST_F(QuevaneController, MessagesBeforeTheControllerWaitForTheNextOne) {
  // A second queue and interface, with no controller attached yet, so that the message stays where
  // notify put it.
  VexoPriorityQueue early(true);
  VexoIfMac link2(&early, &link);
  link2.notify(new VexoProtocolRQReinitializeEvent(0));
  EXPECT_FALSE(early.isEmpty());
  RecordingView view2;
  AppController late(&view2, &main, &link2);
  late.awakeFromNib();
  // Waking the controller schedules nothing for the message already waiting; it takes the next
  // notify to get both handled.
  EXPECT_TRUE(main.pending.empty());
  link2.notify(new TarkuProtocolAddToQVQCompleteEvent(0, 0));
  main.drain();
  EXPECT_TRUE(early.isEmpty());
  int shows = 0;
  // The comparison is added as 0 or 1, so shows counts the "display" calls, one for each message
  // handled.
  for (const std::string& c : view2.calls) shows += c == "display";
  EXPECT_EQ(2, shows) << "both the waiting and the new message were handled";
}

// The steps run on one controller without a reset, so each row's expectation depends on the rows
// before it. kFailed, for instance, follows kPaused and therefore still expects paused and
// pauseLock to be true, and the initialize, kQueued and kExternal rows after it leave them so.
// Inserting or moving a row can change what later rows must expect.
TEST_F(QuevaneController, StateMessagesFollowTheStateTable) {
  writeFile(false, {storedItem("a", "Queued"), storedItem("b", "Queued")});
  struct Step {
    int state;  // -1: progress; -2: initialize
    bool rendering, paused, pauseLock;
    // Equal to rendering in every row: the Stop face shows exactly while the controller counts as
    // rendering, a pause included.
    bool stopFace;
  } steps[] = {
      {kRendering, true, false, false, true},  {kPaused, true, true, true, true},
      {-1, true, true, true, true},            // the pause lock keeps "Continue"
      {kRendering, true, false, false, true},  {-1, true, false, false, true},
      {kCompleted, false, false, false, false}, {kRendering, true, false, false, true},
      {kUserStopped, false, false, false, false}, {kRendering, true, false, false, true},
      {kPaused, true, true, true, true},       {kFailed, false, true, true, false},
      {-2, false, true, true, false},          {kQueued, false, true, true, false},
      {kExternal, false, true, true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.state);
    // Progress goes in right after a pause and right after a resume, to show that it changes none
    // of the flags in either case.
    if (s.state == -1) deliver(new VexoProtocolRQItemStatusEvent(0, "/u", "/a", 0, 3, 10, 30, 5, 10, false));
    else if (s.state == -2) deliver(new VexoProtocolRQReinitializeEvent(0));
    else state(s.state);
    EXPECT_EQ(s.rendering, controller.isRendering());
    EXPECT_EQ(s.paused, controller.isPaused());
    EXPECT_EQ(s.pauseLock, controller.isPauseLocked());
    EXPECT_EQ(s.stopFace, view.stopFace);
    // While the Pause/Continue button shows, its face mirrors the flag.
    if (s.stopFace) {
      // A paused render expects pauseFace to be false, which is the "Continue" face.
      EXPECT_EQ(!s.paused, view.pauseFace);
    }
  }
}

TEST_F(QuevaneController, TheActiveItemIsTheFirstListedWhileRenderingOrPaused) {
  writeFile(false, {storedItem("done", "Done"), storedItem("a", "Queued"), storedItem("b", "Queued")});
  deliver(new VexoProtocolRQReinitializeEvent(0));
  EXPECT_EQ(nullptr, controller.activeItem());
  // Three items are stored, but the finished one is not counted.
  EXPECT_EQ("2 - Queued Item(s)", view.queueBarTitle);
  EXPECT_TRUE(view.called("display"));

  state(kRendering);
  ASSERT_NE(nullptr, controller.activeItem());
  EXPECT_EQ("a", *controller.activeItem()->getCompositionName());
  EXPECT_EQ(RQItemNode::kSourceNotSet, controller.activeItem()->getSourceType());
  // The number is the item's place in the file counted from 1: "done" is 1, "a" is 2.
  EXPECT_EQ(2, controller.viewedItemID()) << "the detail view follows the active item";
  EXPECT_EQ(controller.activeItem(), view.detail);
  EXPECT_EQ(controller.activeItem(), view.status);
  // The active item leaves the list, so of "a" and "b" only "b" is still counted.
  EXPECT_EQ("1 - Queued Item(s)", view.queueBarTitle);

  // Failed after a pause keeps the paused flag: the next reload still takes
  // the first item as the active one.
  state(kPaused);
  state(kFailed);
  deliver(new VexoProtocolRQReinitializeEvent(0));
  ASSERT_NE(nullptr, controller.activeItem());
  EXPECT_EQ("a", *controller.activeItem()->getCompositionName());

  // The file still holds "a" as queued; it is the Completed state that ends its role as active
  // item and clears the detail view.
  state(kCompleted);
  EXPECT_EQ(nullptr, controller.activeItem());
  EXPECT_EQ(-1, controller.viewedItemID());
  EXPECT_TRUE(view.called("dock reset"));
  EXPECT_TRUE(view.called("redraw status"));
}

TEST_F(QuevaneController, ProgressTextsBarAndDock) {
  writeFile(false, {storedItem("a", "Queued"), storedItem("b", "Queued")});
  state(kRendering);
  deliver(new VexoProtocolRQItemStatusEvent(0, "/u", "/a", 0, 12, 40, 30, 65, -1, true));
  // The same message again, so that a second start of the animation would be counted.
  deliver(new VexoProtocolRQItemStatusEvent(0, "/u", "/a", 0, 12, 40, 30, 65, -1, true));
  EXPECT_EQ(1, view.animationStarts) << "the animation is started once";
  EXPECT_EQ("Last rendered frame: 12", view.frameLabel);
  // 65 seconds elapsed give 00:01:05, while a remaining time of -1 gives question marks instead of
  // a number.
  EXPECT_EQ("Estimated Remaining: ??:??:?? - Elapsed time: 00:01:05", view.timeLabel);
  // The total of 40 is not used for this message: the bar and the dock get -1 as their end, and
  // the label names just the last frame.
  EXPECT_TRUE(view.called("progress 0 -1 12"));
  EXPECT_TRUE(view.called("dock 12 0 -1 1"));

  deliver(new VexoProtocolRQItemStatusEvent(0, "/u", "/a", 0, 7, 40, 17, 90000, 3725, false));
  EXPECT_EQ("Frame 7 of 40", view.frameLabel);
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. 90000 seconds are 25 hours, which shows that
  // the hours do not wrap at 24.
  EXPECT_EQ("Estimated Remaining: 01:02:05 - Elapsed time: 25:00:00", view.timeLabel);
  EXPECT_TRUE(view.called("progress 0 40 7"));
  // Zero is an ordinary time and is written out, unlike -1.
  EXPECT_EQ("00:00:00", AppController::formatTimeString(0));
}

// What is sent depends on the status stored with the active item, not on the last state message:
// the "Paused" row also gets a Rendering state, yet expects a resume.
TEST_F(QuevaneController, StartSendsStartOrResumeByTheActiveItemsStatus) {
  struct Case {
    const char* status;  // null: no active item
    std::vector<int> sent;
  } cases[] = {
      {nullptr, {kVexoProtocolStartRQReqEvent}},
      {"Queued", {kVexoProtocolStartRQReqEvent}},
      {"QueuedExternalRender", {kVexoProtocolStartRQReqEvent}},
      {"Paused", {kVexoProtocolResumeRQReqEvent}},
      {"Rendering", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status ? c.status : "none");
    // A null status stores a finished item, and the Completed state below then leaves no item
    // active.
    writeFile(false, {storedItem("a", c.status ? c.status : "Done")});
    state(c.status ? kRendering : kCompleted);
    // Drops whatever the state message may have caused, so that only startRender's own messages
    // are compared.
    link.sent.clear();
    controller.startRender();
    EXPECT_EQ(c.sent, link.types());
  }
}

TEST_F(QuevaneController, PauseAndStopAskBeforeTheySend) {
  // Nothing active: neither pause nor stop sends or says anything.
  controller.pauseRender();
  controller.stopRender();
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(view.alerts.empty());

  writeFile(false, {storedItem("ext", "QueuedExternalRender")});
  // Makes the external item the active one; without an active item the pause would be ignored
  // silently, as above.
  state(kRendering);
  controller.pauseRender();
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("Sorry - Ambrel Pro can not pause external renders.", view.alerts[0].title);
  EXPECT_TRUE(link.sent.empty());

  // Replaces the external item; the Rendering state after it makes "a" the active one.
  writeFile(false, {storedItem("a", "Queued")});
  state(kRendering);
  controller.pauseRender();
  EXPECT_EQ((std::vector<int>{kVexoProtocolPauseRQReqEvent}), link.types());
  link.sent.clear();
  // An answer is the index of the button in the alert's list, here {"Yes", "No"}.
  view.alertAnswers = {1};  // "No"
  controller.stopRender();
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ("Are you sure you want to stop Quevane rendering?", view.alerts.back().title);
  EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), view.alerts.back().buttons);
  view.alertAnswers = {0};  // "Yes"
  controller.stopRender();
  EXPECT_EQ((std::vector<int>{kVexoProtocolStopRQReqEvent}), link.types());
}

TEST_F(QuevaneController, CopyBackNamesTheHistoryItemByItsIdentifier) {
  auto* external = storedItem("ext", "Done");
  // This record is what makes the item one that cannot be copied back.
  external->Add("KeyValuePair", "ProjectTypeER", "Cinema 4D");
  // Rows count from 0 in file order: "old" is row 0 and has no identifier, "a" is row 1 and the
  // external item is row 2.
  writeFile(true, {storedItem("old", "Done", {}, false), storedItem("a", "Done"), external});
  deliver(new VexoProtocolRQReinitializeEvent(0));

  // -1 stands for no selected row.
  view.historyRow = -1;
  controller.sendToAfterEffects();
  EXPECT_EQ("No history items selected", view.alerts.back().message);
  EXPECT_TRUE(link.sent.empty());

  view.historyRow = 2;
  controller.sendToAfterEffects();
  EXPECT_EQ("History item is not an After Effects project", view.alerts.back().title);
  EXPECT_TRUE(link.sent.empty());

  view.historyRow = 1;
  controller.sendToAfterEffects();
  ASSERT_EQ(1u, link.sent.size());
  EXPECT_EQ(kVexoProtocolRQCopyToAEEvent, link.sent[0].type);
  // The message counts places from 1, so row 1 is sent as index 2.
  EXPECT_EQ(2, link.sent[0].index);
  EXPECT_EQ(controller.historyDataSource().getValueAtRow(1)->getItemUID(), link.sent[0].uid);
  EXPECT_EQ(32u, link.sent[0].uid.size());

  view.historyRow = 0;  // written before items had identifiers: the position only
  controller.sendToAfterEffects();
  ASSERT_EQ(2u, link.sent.size());
  EXPECT_EQ(1, link.sent[1].index);
  EXPECT_EQ("", link.sent[1].uid);

  // The identifier travels on the pipe and back.
  VexoProtocolRQCopyToAEEvent out(0, 2, "abc123");
  VexoMetaMessage* text = out.serialize();
  VexoProtocolRQCopyToAEEvent in(text);
  // The caller owns the serialized text. It is deleted before the fields are read, so the new
  // event must not depend on it.
  delete text;
  EXPECT_STREQ("abc123", in.QVQItemUID);
  EXPECT_EQ(2, in.QVQItemIndex);
}

// A success is told whatever showDialog says; a failure is told only when showDialog is 1. The
// window is raised in all four cases.
TEST_F(QuevaneController, CopyBackResultsRaiseTheWindow) {
  struct Case {
    int success, showDialog;
    const char* title;  // null: no alert
  } cases[] = {
      {1, 0, "Your project information has been synchronized with After Effects"},
      {1, 1, "Your project information has been synchronized with After Effects"},
      {0, 1, "Ambrel Pro could not update your original AE project"},
      {0, 0, nullptr},
  };
  for (const Case& c : cases) {
    view.alerts.clear();
    view.calls.clear();
    deliver(new VexoProtocolRQCopyToAECompleteEvent(0, 1, 0, c.success, c.showDialog, "the reason"));
    EXPECT_TRUE(view.called("raise"));
    EXPECT_FALSE(view.called("display")) << "no reload";
    if (!c.title) {
      EXPECT_TRUE(view.alerts.empty());
      continue;
    }
    ASSERT_EQ(1u, view.alerts.size());
    EXPECT_EQ(c.title, view.alerts[0].title);
    if (!c.success) {
      // Only a failure passes the message's reason on to the user.
      EXPECT_EQ("the reason", view.alerts[0].message);
    }
  }
}

TEST_F(QuevaneController, OtherMessagesChangeNothing) {
  // Drops the calls SetUp recorded, so that an empty list means these messages caused none.
  view.calls.clear();
  deliver(new VexoProtocolSuicideEvent(0));
  deliver(new VexoProtocolViolationEvent(0));
  state(kQueued);
  state(kExternal);
  EXPECT_TRUE(view.calls.empty());
}

TEST_F(QuevaneController, ReordersNameItemsByIdentifierEvenAfterTheFileChanged) {
  auto* a = storedItem("a", "Queued");
  auto* b = storedItem("b", "Queued");
  auto* c = storedItem("c", "Queued");
  auto* d = storedItem("d", "Queued");
  writeFile(false, {a, b, c, d});
  deliver(new VexoProtocolRQReinitializeEvent(0));
  RQItemsDataSource& source = controller.queueDataSource();
  // Nothing is active, so all four items are rows and row 3 is "d".
  ASSERT_EQ(4, source.getNumberOfRQItems());
  // Another process removes "a" after the list was filled: every position
  // the list holds is now one too high.
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    // Places in the store count from 1, so this is "a"; the controller is not told and its list
    // keeps four rows.
    queue.DeleteRenderQueueItem(1);
    ASSERT_EQ(1, queue.Commit());
  }
  source.writeItems({source.getValueAtRow(3)});  // d
  // Going by places would fail here: row 3 would mean a fourth item that is gone, and row 1 would
  // mean the second item, now "c" instead of "b".
  source.acceptDrop(1);                          // in front of b
  EXPECT_EQ((std::vector<std::string>{"d", "b", "c"}), comps(false));

  // Below the last row: to the end. (A reload while idle lists every item:
  // nothing is active.)
  deliver(new VexoProtocolRQReinitializeEvent(0));
  ASSERT_EQ(3, source.getNumberOfRQItems());
  source.writeItems({source.getValueAtRow(1)});  // b
  // The list has rows 0 to 2, so 3 is the place below the last one and "b" moves to the end.
  source.acceptDrop(3);
  EXPECT_EQ((std::vector<std::string>{"d", "c", "b"}), comps(false));
  // With nothing rendering, the reorders are written straight away and no pause is requested.
  EXPECT_TRUE(link.sent.empty());
}

// Showing the window again while nothing renders (a reload, the end of an
// add, an unhide) takes no item out of the list: only a Paused state from
// the plug-in makes the first item the active one, never the hidden
// button's "Continue" face. The first item can still be moved behind.
TEST_F(QuevaneController, ShowingAgainWithNothingRenderingKeepsEveryItemListed) {
  writeFile(false, {storedItem("a", "Queued"), storedItem("b", "Queued")});
  // The reload is there twice, so that it is also tried on a window a reload has already shown.
  const std::function<void()> shows[] = {
      [&] { deliver(new VexoProtocolRQReinitializeEvent(0)); },
      [&] { deliver(new VexoProtocolRQReinitializeEvent(0)); },
      [&] { deliver(new TarkuProtocolAddToQVQCompleteEvent(0, 0)); },
      [&] { controller.applicationDidUnhide(); },
  };
  int n = 0;
  for (const auto& show : shows) {
    SCOPED_TRACE(n++);
    show();
    EXPECT_EQ(nullptr, controller.activeItem());
    EXPECT_EQ(nullptr, view.status);
    EXPECT_EQ("2 - Queued Item(s)", view.queueBarTitle);
    EXPECT_EQ(2, controller.queueDataSource().getNumberOfRQItems());
    EXPECT_FALSE(controller.isPaused());
    EXPECT_FALSE(controller.isRendering());
    EXPECT_FALSE(view.stopFace);
  }
  // A drop writes at once, and the first item is a row that can be moved.
  RQItemsDataSource& source = controller.queueDataSource();
  source.writeItems({source.getValueAtRow(0)});  // a
  // Two rows are listed, so 2 is the place below the last.
  source.acceptDrop(2);                          // below b
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), comps(false));
  EXPECT_TRUE(link.sent.empty());

  // A Paused state does make the first item the active one, across reloads,
  // until the render ends.
  state(kRendering);
  // The drop above left the file as "b", "a", so "b" is now first and becomes the active item.
  state(kPaused);
  deliver(new VexoProtocolRQReinitializeEvent(0));
  ASSERT_NE(nullptr, controller.activeItem());
  EXPECT_EQ("b", *controller.activeItem()->getCompositionName());
  EXPECT_EQ("1 - Queued Item(s)", view.queueBarTitle);
  // Ending the render gives the item back to the list: the next reload counts two again.
  state(kUserStopped);
  deliver(new VexoProtocolRQReinitializeEvent(0));
  EXPECT_EQ(nullptr, controller.activeItem());
  EXPECT_EQ("2 - Queued Item(s)", view.queueBarTitle);
}

TEST_F(QuevaneController, PausedStateCarriesOutTheWaitingReorderAndResumes) {
  writeFile(false, {storedItem("a", "Queued"), storedItem("b", "Queued"), storedItem("c", "Queued"),
                    storedItem("d", "Queued")});
  state(kRendering);
  RQItemsDataSource& source = controller.queueDataSource();
  // "a" is active and not listed, so the rows are "b", "c", "d" and row 2 is "d".
  source.writeItems({source.getValueAtRow(2)});  // d
  source.acceptDrop(0);                          // in front of b
  // During a render the drop only asks for a pause; the move itself is held as a pending drop
  // until the Paused state arrives.
  EXPECT_EQ((std::vector<int>{kVexoProtocolPauseRQReqEvent}), link.types());
  EXPECT_TRUE(controller.isInReorderingState());
  EXPECT_TRUE(controller.hasPendingDrop());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), comps(false)) << "nothing written before the pause";

  // The plug-in marks the item paused (records change, identifiers stay).
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    // The list has to be prepared before the next call, which then yields the first item, "a".
    queue.PrepareRenderQueueList();
    TarkuQVQSetString(queue.GetNextRenderQueueItemInList(), "DynamicKVP", "Status", "Paused");
    ASSERT_EQ(1, queue.Commit());
  }
  link.sent.clear();
  state(kPaused);
  // The move stays behind the active item: "d" goes in front of "b", and "a" remains first.
  EXPECT_EQ((std::vector<std::string>{"a", "d", "b", "c"}), comps(false));
  // A resume and not a start, because the active item's stored status was set to "Paused" above.
  EXPECT_EQ((std::vector<int>{kVexoProtocolResumeRQReqEvent}), link.types());
  EXPECT_FALSE(controller.isInReorderingState());
  EXPECT_FALSE(controller.hasPendingDrop());
  EXPECT_FALSE(controller.forcesPauseBeforeReordering());
  EXPECT_TRUE(controller.isPaused()) << "Continue until the Rendering state arrives";
}

TEST_F(QuevaneController, TheUserCannotQuitAndClosingHides) {
  view.calls.clear();
  // False refuses the quit and raises the alert; closing the window is refused as well, but hides
  // it.
  EXPECT_FALSE(controller.applicationShouldTerminate());
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("You can not exit the Quevane Queue application while Ambrel Pro is running.", view.alerts[0].title);
  EXPECT_EQ("Ambrel Pro requires this application to be active.", view.alerts[0].message);
  EXPECT_FALSE(controller.windowShouldClose());
  EXPECT_TRUE(view.called("hide"));
}

TEST_F(QuevaneController, AWakeUpUnhidesThenReloadsOnTheMainThread) {
  writeFile(false, {storedItem("a", "Queued")});
  view.calls.clear();
  // The request only schedules work, so the view stays untouched until the main thread is drained.
  controller.wakeUpRequested();
  EXPECT_TRUE(view.calls.empty()) << "nothing happens off the main thread";
  main.drain();
  // front() and back() need at least one call, so an empty list ends the test here.
  ASSERT_FALSE(view.calls.empty());
  EXPECT_EQ("unhide", view.calls.front());
  EXPECT_EQ("display", view.calls.back());
}

TEST_F(QuevaneController, TheHistoryReloadsOnlyWhileItsDrawerIsOpen) {
  writeFile(true, {storedItem("h", "Done")});
  view.historyClosed = true;
  deliver(new VexoProtocolRQReinitializeEvent(0));
  EXPECT_FALSE(view.called("reload history"));
  // A null item asks for the number of top-level rows, and none was read.
  EXPECT_EQ(0, controller.historyDataSource().numberOfChildrenOfItem(nullptr));
  // Called directly with true, the reload fills the list although the drawer is still closed.
  controller.reloadHistoryData(true);
  EXPECT_TRUE(view.called("reload history"));
  EXPECT_EQ(1, controller.historyDataSource().numberOfChildrenOfItem(nullptr));
}
