// Recording fakes of Quevane's window, pipe and main thread, and a private
// store per test.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../store/StoreTestSupport.h"
#include "QuevaneViews.h"
#include "RQItemNode.h"
#include "RQItemsDataSource.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "VexoIPCEvent.h"
#include "VexoQuevaneEvents.h"

namespace qvqtest {

// Records every call as one line; answers from its settings.
class RecordingView : public QueueView {
 public:
  // Holds the logged calls in the order they arrive, so a test can check sequence as well as
  // presence. Label, selection, detail and status setters leave no line here and keep just their
  // last value in a field.
  std::vector<std::string> calls;
  std::vector<QuevaneAlert> alerts;
  std::deque<int> alertAnswers;  // the next answers; 0 when none left
  bool historyClosed = false;
  // Independent of historySelection: selectedHistoryRow() answers from this field and
  // selectedHistoryRows() from the vector. A test that needs both to agree sets both, and
  // deselectAllHistoryRows() leaves this one as it was.
  long historyRow = -1;
  bool animating = false;
  int animationStarts = 0;
  // Borrowed pointers to the nodes last handed over. They are not owned or copied, so read through
  // them only while those nodes still exist.
  const RQItemNode* detail = nullptr;
  const RQItemNode* status = nullptr;
  RQItemsDataSource* queueSource = nullptr;
  std::string timeLabel, frameLabel, queueBarTitle;
  bool pauseFace = false, stopFace = false;
  std::vector<std::string> revealed, opened;
  std::vector<int> queueSelection, historySelection;
  std::function<void()> duringAlert;  // runs while an alert is up

  void hideApplication() override { calls.push_back("hide"); }
  void unhideApplication() override { calls.push_back("unhide"); }
  void displayQVQWindow() override { calls.push_back("display"); }
  void raiseWindow() override { calls.push_back("raise"); }
  // The alert is logged before duringAlert runs, so the hook can already see it, and the answer is
  // taken afterwards, so the hook can still queue one. With alertAnswers {1, 2}, three alerts in a
  // row return 1, 2 and then 0.
  int runAlert(const QuevaneAlert& alert) override {
    alerts.push_back(alert);
    calls.push_back("alert " + alert.title);
    if (duringAlert) duringAlert();
    if (alertAnswers.empty()) return 0;
    int a = alertAnswers.front();
    alertAnswers.pop_front();
    return a;
  }
  void adjustWindowComponents() override { calls.push_back("adjust"); }
  void showPauseFace(bool pause) override {
    pauseFace = pause;
    calls.push_back(pause ? "face Pause" : "face Continue");
  }
  void showStopFace(bool stop) override {
    stopFace = stop;
    calls.push_back(stop ? "face Stop" : "face Render");
  }
  void reloadQueueOutline() override { calls.push_back("reload queue"); }
  long queueOutlineRowCount() override { return queueSource ? queueSource->getNumberOfRQItems() : 0; }
  void deselectAllQueueRows() override {
    calls.push_back("deselect");
    queueSelection.clear();
  }
  std::vector<int> selectedQueueRows() override { return queueSelection; }
  // Leaves no line in calls, unlike deselectAllQueueRows(), so a test checks a selection through
  // queueSelection.
  void selectQueueRows(const std::vector<int>& rows) override { queueSelection = rows; }
  std::vector<int> selectedHistoryRows() override { return historySelection; }
  void deselectAllHistoryRows() override { historySelection.clear(); }
  void setQueueBarTitle(const std::string& title) override { queueBarTitle = title; }
  bool isHistoryDrawerClosed() override { return historyClosed; }
  void reloadHistoryOutline() override { calls.push_back("reload history"); }
  long selectedHistoryRow() override { return historyRow; }
  void setDetailItem(const RQItemNode* node) override { detail = node; }
  void setStatusWithRQItemNode(const RQItemNode* node) override { status = node; }
  void redrawStatusArea() override { calls.push_back("redraw status"); }
  void setTimeLabel(const std::string& text) override { timeLabel = text; }
  void setFrameLabel(const std::string& text) override { frameLabel = text; }
  // The casts drop the fraction, which keeps the line free of decimals: setProgress(0, 100, 33.9)
  // logs "progress 0 100 33".
  void setProgress(double minimum, double maximum, double value) override {
    calls.push_back("progress " + std::to_string(static_cast<int>(minimum)) + " " +
                    std::to_string(static_cast<int>(maximum)) + " " + std::to_string(static_cast<int>(value)));
  }
  bool isProgressAnimating() override { return animating; }
  void startProcessingAnimation() override {
    animating = true;
    // Counts each start, even when the animation is already running, and stopping does not reset
    // it. A test can thus tell a repeated start from a single one, which animating alone cannot
    // show.
    ++animationStarts;
  }
  void stopProcessingAnimation() override { animating = false; }
  void updateDockIconWithProgress(int done, int minimum, int maximum, int queued) override {
    calls.push_back("dock " + std::to_string(done) + " " + std::to_string(minimum) + " " + std::to_string(maximum) +
                    " " + std::to_string(queued));
  }
  void resetDockIcon() override { calls.push_back("dock reset"); }
  void revealInFileManager(const std::string& path) override { revealed.push_back(path); }
  void openWithDefaultApplication(const std::string& path) override { opened.push_back(path); }

  // Matches the whole line, so an alert is found by "alert " plus its full title and not by
  // "alert" alone.
  bool called(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
};

// Keeps what would have gone to the plug-in.
class RecordingLink : public QuevaneLink {
 public:
  struct Sent {
    int type;
    int index;
    std::string uid;
  };
  std::vector<Sent> sent;
  bool sendEventToParent(VexoIPCEvent* event) override {
    // Index -1 and an empty uid stay in place for every event type other than the copy event.
    Sent s{event->eventType, -1, ""};
    if (event->eventType == kVexoProtocolRQCopyToAEEvent) {
      // The cast is unchecked and relies on eventType, so an event carrying this type must really
      // be a VexoProtocolRQCopyToAEEvent.
      auto* copy = static_cast<VexoProtocolRQCopyToAEEvent*>(event);
      s.index = copy->QVQItemIndex;
      // A std::string must not be built from a null pointer, so a missing identifier is stored as
      // an empty string.
      s.uid = copy->QVQItemUID ? copy->QVQItemUID : "";
    }
    sent.push_back(s);
    return true;
  }
  std::vector<int> types() const {
    std::vector<int> out;
    for (const Sent& s : sent) out.push_back(s.type);
    return out;
  }
};

// Runs posted work when the test says so.
class ManualMainThread : public QuevaneMainThread {
 public:
  std::deque<std::function<void()>> pending;
  void post(std::function<void()> work) override { pending.push_back(std::move(work)); }
  // Work posted by a running job is run in this same call, because the loop looks at the queue
  // again after each job.
  void drain() {
    while (!pending.empty()) {
      auto work = std::move(pending.front());
      // Removed before it runs, so a job that itself calls drain() goes on with the next entry
      // instead of meeting its own.
      pending.pop_front();
      work();
    }
  }
};

// A stored item with the records Quevane shows.
inline TarkuPISSRenderQueueItem* storedItem(const std::string& comp, const char* status,
                                            const std::vector<std::string>& outputs = {}, bool uid = true) {
  auto* item = new TarkuPISSRenderQueueItem();
  item->Add("KeyValuePair", "ProjectName", "proj.aep");
  item->Add("KeyValuePair", "Comp", comp.c_str());
  if (status) item->Add("DynamicKVP", "Status", status);
  if (uid) TarkuQVQAssignItemUID(item);
  for (const std::string& path : outputs) {
    auto* module = new TarkuPISSRenderQueueItemOutputModule();
    module->Add("OutputSettings", "OutputModuleName", ("OM " + comp).c_str());
    module->Add("OutputSettings", "OutputToPath", path.c_str());
    item->AddNewOutputModule(module);
  }
  // Without outputs the item still gets one module, with no settings added to it here.
  if (outputs.empty()) item->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
  return item;
}

// Replaces the whole content of the queue or history file. The ASSERT macros need a void function
// and leave just this helper on failure, so the calling test carries on unless it checks for the
// failure.
inline void writeFile(bool history, const std::vector<TarkuPISSRenderQueueItem*>& items) {
  std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory() : new TarkuPISSRenderQueue());
  ASSERT_TRUE(queue->StartTransaction());
  queue->DeleteAllRenderQueueItems();
  for (auto* item : items) queue->AddNewRenderQueueItem(item);
  ASSERT_EQ(1, queue->Commit());
}

// Writes the items as they stand (as a copy, a restore or an older version
// leaves the file): no commit gives them identifiers of their own.
inline void writeFileAsIs(bool history, const std::vector<TarkuPISSRenderQueueItem*>& items) {
  // The items are deleted once their text is taken, so the caller must not use the pointers
  // afterwards.
  std::string text;
  for (auto* item : items) {
    item->write(&text);
    delete item;
  }
  // Created just to learn the file's path; no transaction is started on it.
  std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory() : new TarkuPISSRenderQueue());
  ASSERT_TRUE(testhome::writeFile(queue->getPathToQueueFile(), text));
}

// Lists the Comp value of each item in the order the queue hands them out. An empty result can
// mean an empty file or a transaction that did not start.
inline std::vector<std::string> comps(bool history) {
  std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory() : new TarkuPISSRenderQueue());
  std::vector<std::string> out;
  if (!queue->StartTransaction()) return out;
  queue->PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList())
    out.push_back(TarkuQVQGetString(item, "KeyValuePair", "Comp"));
  return out;
}

class QuevaneTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, so the configuration is initialised after its setup. A derived
    // fixture with its own SetUp() has to call this one.
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
  }
};

}  // namespace qvqtest
