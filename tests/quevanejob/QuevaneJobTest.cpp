// The Quevane job in-process, without a host: its progress arithmetic, its
// accessors, that it names its item by the stable identifier when another
// process has removed or reordered queue items meanwhile, that its Stop
// never waits for a queue file another process holds locked, and that once
// stopped, Quevane's Pause, Continue and Start change and tell nothing. The
// job's store work runs on the store thread: each step is followed by
// drain(), which waits until what the step queued there has run.
#include <unistd.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <set>
#include <thread>

#include "../store/StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneJob.h"
#include "TarkuQuevaneJobAEGPHelper.h"
#include "TarkuQuevaneJournal.h"
#include "TarkuQuevaneQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TarkuQuevaneStoreThread.h"
#include "LockHolder.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"

namespace {

TEST(QuevaneJobValues, TotalsPercentsAndEstimates) {
  struct Total {
    int start, end, pulldown, field;
    bool sequence;
    int expected;
  };
  const Total totals[] = {
      {0, 9, 0, 0, false, 10},  // a movie counts its frames
      {0, 9, 2, 0, false, 10},  // pulldown and fields count only for sequences
      {0, 9, 2, 0, true, 8},    // pulldown: 4 of 5
      {0, 9, 0, 1, true, 20},   // fields: twice
      {0, 9, 3, 2, true, 8},    // pulldown wins over fields
      {5, 4, 0, 0, false, 1},   // nothing to render: at least 1
      {0, 0, 1, 0, true, 1},    // ceil(0.8)
  };
  for (const Total& t : totals) {
    SCOPED_TRACE(std::to_string(t.start) + ".." + std::to_string(t.end));
    EXPECT_EQ(t.expected, tarkuQuevaneTotalFrames(t.start, t.end, t.pulldown, t.field, t.sequence));
  }
  struct Percent {
    int done, total, expected;
  };
  for (const Percent& p : {Percent{3, 10, 30}, Percent{10, 10, 100}, Percent{1, 3, 33}, Percent{2, 0, 200}}) {
    EXPECT_EQ(p.expected, tarkuQuevanePercent(p.done, p.total)) << p.done << "/" << p.total;
  }
  struct Estimate {
    int percent;
    int64_t elapsed;
    int expected;
  };
  for (const Estimate& e : {Estimate{50, 10, 10}, Estimate{25, 30, 90}, Estimate{100, 10, 1}, Estimate{99, 1, 1},
                            Estimate{0, 10, 0}, Estimate{50, 0, 0}}) {
    EXPECT_EQ(e.expected, tarkuQuevaneEstimate(e.percent, e.elapsed)) << e.percent << "% after " << e.elapsed;
  }
}

class QuevaneJobStore : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
  }
  void TearDown() override {
    TarkuQuevaneStoreThread::drain();
    StoreTest::TearDown();
  }
  static void drain() { TarkuQuevaneStoreThread::drain(); }
  // The queue holds "First" and "Second", both queued; the history is
  // empty.
  static void writeTwoQueuedItems(std::string* first, std::string* second) {
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    queue.DeleteAllRenderQueueItems();
    *first = addItem(&queue, "First", "Queued");
    *second = addItem(&queue, "Second", "Queued");
    ASSERT_EQ(1, queue.Commit());
    TarkuPISSRenderQueueHistory history;
    ASSERT_TRUE(history.StartTransaction());
    history.DeleteAllRenderQueueItems();
    ASSERT_EQ(1, history.Commit());
  }

  // A host item as the move into the queue writes it (the records the job
  // reads), with its identifier.
  static std::string addItem(TarkuPISSRenderQueue* queue, const char* comp, const char* status) {
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "ProjectName", "Film.aep");
    item->Add("KeyValuePair", "OriginalProjectPath", "Macintosh HD:tmp:Film.aep");
    item->Add("KeyValuePair", "TarkuProjectPath", "/tmp/nowhere/APro2QVQProject_1.aep");
    item->Add("DynamicKVP", "Status", status);
    item->Add("DynamicKVP", "AERQItem", 0);
    item->Add("KeyValuePair", "StartFrameVal", 0);
    item->Add("KeyValuePair", "EndFrameVal", 9);
    item->Add("KeyValuePair", "CompFrameRate", "25.000000");
    item->Add("KeyValuePair", "LayerOffset", "0.000000");
    item->Add("KeyValuePair", "OutputFrameRate", "25.000000");
    item->Add("KeyValuePair", "ImportPulldown", "0");
    item->Add("KeyValuePair", "SEFCompatible", 1);
    item->Add("KeyValuePair", "Comp", comp);
    item->Add("KeyValuePair", "SkipExistingFiles", "On");
    auto* om = new TarkuPISSRenderQueueItemOutputModule();
    om->Add("OutputSettings", "OutputModuleName", "TIFF Sequence");
    om->Add("OutputSettings", "OutputToPath", "Macintosh HD:tmp:nowhere:f_[#####].tif");
    item->AddNewOutputModule(om);
    const std::string uid = TarkuQVQAssignItemUID(item);
    queue->AddNewRenderQueueItem(item);
    return uid;
  }

  struct Row {
    std::string comp, status, uid;
    int duration = -1;
  };
  static std::vector<Row> rows(bool history) {
    std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory()
                                                        : new TarkuPISSRenderQueue());
    std::vector<Row> out;
    if (!queue->StartTransaction()) return out;
    queue->CloseFileIfOpen();
    queue->PrepareRenderQueueList();
    while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList()) {
      Row r;
      r.comp = TarkuQVQGetString(item, "KeyValuePair", "Comp");
      r.status = TarkuQVQGetStatus(item);
      r.uid = TarkuQVQItemUID(item);
      item->GetItem(&r.duration, "DynamicKVP", "QVQTimeDuration");
      out.push_back(r);
    }
    return out;
  }
};

TEST_F(QuevaneJobStore, AccessorsOfTheRenderJobInterface) {
  TarkuQuevaneJob job(false);
  EXPECT_STREQ("TarkuQuevaneJob", job.name());
  char* segment = job.getSHMEMSegmentName(3);
  ASSERT_NE(nullptr, segment);
  EXPECT_EQ("__RENDER_SHARED_MEMORY_" + std::to_string(getpid()) + "_3_", std::string(segment));
  EXPECT_EQ(3, job.getProcNum(segment));
  free(segment);
  // No instance is known yet: any number reads as available, and setting
  // one outside the list changes nothing.
  job.setProcessState(7, RTFM_PROCESS_LOST);
  EXPECT_EQ(RTFM_PROCESS_AVAILABLE, job.getProcessState(7));
  EXPECT_EQ(-1, job.getCurrentRQItemIndex());
  EXPECT_FALSE(job.isJobPaused());
  // Resume while not paused is refused and changes nothing.
  job.notify(new VexoProtocolResumeRQReqEvent(0));
  EXPECT_NE(std::string::npos, log().find("Received a Resume request when we're not paused. Ignoring."));
  EXPECT_FALSE(job.isJobPaused());
  EXPECT_EQ(0, job.cleanup());
  EXPECT_EQ(0, job.cleanup());
}

TEST_F(QuevaneJobStore, ARunWithoutQueuedItemsEndsAtOnce) {
  {
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    addItem(&queue, "Finished", "Done");
    ASSERT_EQ(1, queue.Commit());
  }
  TarkuQuevaneJob job(false);
  job.gotoNextRQItem();
  drain();
  EXPECT_EQ(-1, job.getCurrentRQItemIndex());
  EXPECT_NE(std::string::npos, log().find("Quevane: We're finished all Queued Background RQ Items."));
  EXPECT_NE(std::string::npos, log().find("[Quevane Ended] [Ambrel Pro rendered 0 items.]")) << log();
  ASSERT_EQ(1u, rows(false).size());
  EXPECT_EQ("Done", rows(false)[0].status);
}

TEST_F(QuevaneJobStore, TheItemIsNamedByItsIdentifierAfterTheQueueChanged) {
  std::string done, first, second;
  {
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    done = addItem(&queue, "Finished", "Done");
    first = addItem(&queue, "First", "Queued");
    second = addItem(&queue, "Second", "Queued");
    ASSERT_EQ(1, queue.Commit());
  }
  TarkuQuevaneJob job(false);
  job.gotoNextRQItem();
  drain();
  EXPECT_EQ(1, job.getCurrentRQItemIndex());

  // Another process removes the finished item: the rendering item's old
  // position now names "Second".
  {
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    ASSERT_TRUE(queue.DeleteRenderQueueItem(1));
    ASSERT_EQ(1, queue.Commit());
  }
  ASSERT_EQ("Second", rows(false)[1].comp);

  // Pause marks the right item; Stop moves it to the history.
  job.notify(new VexoProtocolPauseRQReqEvent(0));
  drain();
  EXPECT_TRUE(job.isJobPaused());
  std::vector<Row> queued = rows(false);
  ASSERT_EQ(2u, queued.size());
  EXPECT_EQ("Paused", queued[0].status);
  EXPECT_EQ("Queued", queued[1].status);
  job.notify(new VexoProtocolStopRQReqEvent(0));
  drain();
  EXPECT_FALSE(job.isJobPaused());
  queued = rows(false);
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(second, queued[0].uid);
  EXPECT_EQ("Queued", queued[0].status);
  std::vector<Row> history = rows(true);
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(first, history[0].uid);
  EXPECT_EQ("UserStopped", history[0].status);
  EXPECT_GE(history[0].duration, 0);

  // A late end of the stopped item changes nothing and starts nothing.
  job.notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  drain();
  EXPECT_EQ(1u, rows(true).size());
  ASSERT_EQ(1u, rows(false).size());
  EXPECT_EQ("Queued", rows(false)[0].status);
  EXPECT_EQ(1, job.getCurrentRQItemIndex());
  EXPECT_EQ(0, job.cleanup());
}

// The queue file's text.
std::string queueFileText() {
  TarkuPISSRenderQueue queue;
  return testhome::readFile(queue.getPathToQueueFile());
}

// Replaces the queue file's text, as another process would.
void writeQueueFile(const std::string& text) {
  TarkuPISSRenderQueue queue;
  ASSERT_TRUE(testhome::writeFile(queue.getPathToQueueFile(), text));
}

class QuevaneQueueReadInPart : public QuevaneJobStore {
 protected:
  // A queue file that reads whole again, with one queued item.
  void writeOneQueuedItem(const char* comp) {
    writeQueueFile("");
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    addItem(&queue, comp, "Queued");
    ASSERT_EQ(1, queue.Commit());
  }

  // "RQ.txt" with the queued items given, then a line the store refuses,
  // then a queued item "After"; the file's text.
  std::string writeQueueWithARefusedLine(const std::vector<const char*>& comps) {
    std::string after;
    {
      TarkuPISSRenderQueue queue;
      EXPECT_TRUE(queue.StartTransaction());
      queue.DeleteAllRenderQueueItems();
      addItem(&queue, "After", "Queued");
      EXPECT_EQ(1, queue.Commit());
      after = queueFileText();
      EXPECT_TRUE(queue.StartTransaction());
      queue.DeleteAllRenderQueueItems();
      for (const char* comp : comps) addItem(&queue, comp, "Queued");
      EXPECT_EQ(1, queue.Commit());
    }
    const std::string text = queueFileText() + "not an item\n" + after;
    writeQueueFile(text);
    return text;
  }

  // "RQ.txt" with the queued items given, then a queued item "Cut" whose
  // text ends before its closing "}" (another writer stopped half way);
  // the file's text.
  std::string writeQueueEndingInsideAnItem(const std::vector<const char*>& comps) {
    std::string cut;
    {
      TarkuPISSRenderQueue queue;
      EXPECT_TRUE(queue.StartTransaction());
      queue.DeleteAllRenderQueueItems();
      addItem(&queue, "Cut", "Queued");
      EXPECT_EQ(1, queue.Commit());
      cut = queueFileText();
      cut.resize(cut.rfind("\t}\n}\n"));
      EXPECT_TRUE(queue.StartTransaction());
      queue.DeleteAllRenderQueueItems();
      for (const char* comp : comps) addItem(&queue, comp, "Queued");
      EXPECT_EQ(1, queue.Commit());
    }
    const std::string text = queueFileText() + cut;
    writeQueueFile(text);
    return text;
  }
};

// A queue file that ends inside its third item: nothing is picked (not even
// one of the two whole items before it), the load is reported as failed,
// and the file, its shadow and the history stay as they were.
TEST_F(QuevaneQueueReadInPart, AFileEndingInsideAnItemIsNotPickedFromNorWritten) {
  const std::string text = writeQueueEndingInsideAnItem({"First", "Second"});
  std::string shadowPath = TarkuPISSRenderQueue().getPathToQueueFile();
  shadowPath.replace(shadowPath.rfind("RQ.txt"), std::string::npos, "ShadowRQ.txt");
  const std::string shadow = testhome::readFile(shadowPath);
  ASSERT_NE(std::string::npos, shadow.find("Second"));
  {
    TarkuQuevaneQueue reader;
    bool first = false;
    EXPECT_EQ(nullptr, reader.getNextBackgroundItem(&first));
    EXPECT_TRUE(reader.loadFailed());
  }
  {
    TarkuQuevaneJob job(false);
    job.gotoNextRQItem();
    drain();
    EXPECT_EQ(-1, job.getCurrentRQItemIndex());
    EXPECT_EQ(std::string::npos, log().find("Starting to render Background Item")) << log();
    EXPECT_EQ(0, job.cleanup());
  }
  EXPECT_EQ(text, queueFileText());
  EXPECT_EQ(shadow, testhome::readFile(shadowPath));
  EXPECT_TRUE(rows(true).empty());
  const std::string logged = log();
  EXPECT_LE(2u, storetest::countOf(logged, "ends inside item 3, which has no closing '}'")) << logged;
  // Told with the store's reason: the file and what is wrong with it.
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  EXPECT_EQ(1u, storetest::countOf(logged, "The Quevane queue could not be read whole: '" + queuePath +
                                               "' is not read: its item 3 has no closing '}' before the end of the "
                                               "file; it is left as it is. The Quevane run ends."))
      << logged;
}

TEST_F(QuevaneQueueReadInPart, NoItemIsHandedOutFromWhatWasRead) {
  const std::string text = writeQueueWithARefusedLine({"First"});
  TarkuQuevaneQueue reader;
  bool first = false;
  EXPECT_EQ(nullptr, reader.getNextBackgroundItem(&first));
  EXPECT_TRUE(reader.loadFailed());
  EXPECT_TRUE(first);
  EXPECT_EQ(text, queueFileText());

  // The queue's lock held elsewhere beyond the store's wait: the same.
  writeOneQueuedItem("Whole");
  const std::string whole = queueFileText();
  TarkuPISSRenderQueue holder;
  ASSERT_TRUE(holder.StartTransaction());
  TarkuQuevaneItem* item = nullptr;
  bool failed = false;
  std::thread other([&] {
    TarkuQuevaneQueue locked;
    bool flag = false;
    item = locked.getNextBackgroundItem(&flag);
    failed = locked.loadFailed();
  });
  other.join();
  holder.CloseFileIfOpen();
  EXPECT_EQ(nullptr, item);
  EXPECT_TRUE(failed);
  EXPECT_EQ(whole, queueFileText());

  // Once the file reads whole, its queued item is handed out.
  TarkuQuevaneQueue again;
  ASSERT_NE(nullptr, again.getNextBackgroundItem(&first));
  EXPECT_FALSE(again.loadFailed());
}

TEST_F(QuevaneQueueReadInPart, TheRunEndsWithoutPickingOrWritingAnything) {
  // At the start of a run: nothing starts, the run does not end as
  // completed, and the file stays as it was.
  std::string text = writeQueueWithARefusedLine({"First"});
  {
    TarkuQuevaneJob job(false);
    job.gotoNextRQItem();
    drain();
    EXPECT_EQ(-1, job.getCurrentRQItemIndex());
    EXPECT_EQ(std::string::npos, log().find("Starting to render Background Item")) << log();
    EXPECT_EQ(std::string::npos, log().find("Quevane: We're finished all Queued Background RQ Items.")) << log();
    EXPECT_NE(std::string::npos, log().find("The Quevane queue could not be read whole: '" +
                                            std::string(TarkuPISSRenderQueue().getPathToQueueFile()) +
                                            "' is not read: a line after its item 1 stands outside any item; it is "
                                            "left as it is. The Quevane run ends."))
        << log();
    EXPECT_EQ(text, queueFileText());
    EXPECT_EQ(0, job.cleanup());
  }

  // At the end of an item: the item is not picked again and nothing is
  // written over the file, also for a second end message.
  writeOneQueuedItem("Only");
  TarkuQuevaneJob job(false);
  job.gotoNextRQItem();
  drain();
  ASSERT_EQ(0, job.getCurrentRQItemIndex());
  const std::string startLine = "Starting to render Background Item 0";
  ASSERT_EQ(1u, storetest::countOf(log(), startLine));
  text = queueFileText() + "not an item\n";
  writeQueueFile(text);
  for (int end = 0; end < 2; ++end) {
    job.notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
    drain();
    EXPECT_EQ(1u, storetest::countOf(log(), startLine)) << log();
    EXPECT_EQ(text, queueFileText());
    EXPECT_TRUE(rows(true).empty());
  }
  // Told with what failed and where: the write of the queue file and why.
  EXPECT_EQ(1u, storetest::countOf(log(), "The end of a Quevane item could not be written to the Quevane queue: '" +
                                              std::string(TarkuPISSRenderQueue().getPathToQueueFile()) +
                                              "' is not read"))
      << log();
  EXPECT_EQ(0, job.cleanup());
}


// Another process holds the queue's or the history's lock (as Quevane's
// window does while it reads a long history) while the host's Stop runs:
// abortJob, cleanup and the job's deletion, as the Stop command runs them.
// The Stop returns while the lock is still held, with nothing given up or
// written meanwhile; once the lock is let go, the record lands as the stop
// rule says: an item that ended before the Stop is done in the history, an
// item rendering at the Stop stays in the queue stopped by the user, with
// its times.
TEST_F(QuevaneJobStore, TheHostsStopNeverWaitsForAQueueFileAnotherProcessHolds) {
  struct Case {
    const char* what;
    bool historyLock;  // else the queue's lock
    bool endedBeforeStop;
  } cases[] = {
      {"the item's end waits for the history's lock", true, true},
      {"the item's end waits for the queue's lock", false, true},
      {"the Stop's record of the rendering item waits for the queue's lock", false, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
    const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
    const std::string lockPath =
        (row.historyLock ? queuePath.substr(0, queuePath.rfind("RQ.txt")) + "RQ-History.txt" : queuePath) + ".lock";
    auto* job = new TarkuQuevaneJob(false);
    job->gotoNextRQItem();
    drain();
    ASSERT_EQ(0, job->getCurrentRQItemIndex());
    const std::string queueBefore = queueFileText();

    quevanetest::LockHolder holder;
    ASSERT_TRUE(holder.take(lockPath));
    // The end is marked; its record now waits for the lock.
    if (row.endedBeforeStop) job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
    job->abortJob();
    job->cleanup();
    delete job;
    // Back from the Stop: the other process holds the lock still, the
    // store has not given up on it, and nothing of what needs that lock
    // was written. An end waiting for the history's lock has written its
    // record into the queue first (its move's first step, the queue's lock
    // alone): the item is finished there.
    EXPECT_TRUE(holder.holding());
    EXPECT_EQ(std::string::npos, log().find("gave up waiting for the lock")) << log();
    // Other store work goes on while the record waits: a task posted after
    // it runs (after the record's first try).
    std::promise<void> ran;
    TarkuQuevaneStoreThread::post([&] { ran.set_value(); });
    ran.get_future().wait();
    if (row.historyLock && row.endedBeforeStop) {
      const std::vector<Row> queued = rows(false);
      ASSERT_EQ(2u, queued.size());
      EXPECT_EQ("Done", queued[0].status);
    } else {
      EXPECT_EQ(queueBefore, queueFileText());
    }
    EXPECT_EQ(1, TarkuQuevaneStoreThread::pendingCount());

    holder.release();
    drain();
    EXPECT_EQ(std::string::npos, log().find("gave up waiting for the lock")) << log();
    const std::vector<Row> queued = rows(false);
    const std::vector<Row> history = rows(true);
    if (row.endedBeforeStop) {
      ASSERT_EQ(1u, queued.size());
      EXPECT_EQ(second, queued[0].uid);
      EXPECT_EQ("Queued", queued[0].status);
      ASSERT_EQ(1u, history.size());
      EXPECT_EQ(first, history[0].uid);
      EXPECT_EQ("Done", history[0].status);
      EXPECT_GE(history[0].duration, 0);
    } else {
      ASSERT_EQ(2u, queued.size());
      EXPECT_EQ(first, queued[0].uid);
      EXPECT_EQ("UserStopped", queued[0].status);
      EXPECT_GE(queued[0].duration, 0);
      EXPECT_EQ("Queued", queued[1].status);
      EXPECT_TRUE(history.empty());
    }
  }
}

// Once the host's Stop is entered, Quevane's Pause, Continue and Start
// change nothing and tell Quevane nothing: the item keeps the stop's
// record, the job stays as the stop left it, and no Start is taken as a
// Resume.
TEST_F(QuevaneJobStore, OnceStoppedPauseContinueAndStartChangeAndTellNothing) {
  for (const bool pausedBefore : {false, true}) {
    SCOPED_TRACE(pausedBefore ? "paused before the Stop" : "rendering at the Stop");
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
    TarkuQuevaneJob job(false);
    job.gotoNextRQItem();
    drain();
    ASSERT_EQ(0, job.getCurrentRQItemIndex());
    if (pausedBefore) {
      job.notify(new VexoProtocolPauseRQReqEvent(0));
      drain();
      ASSERT_EQ("Paused", rows(false)[0].status);
    }
    job.abortJob();
    drain();
    ASSERT_EQ("UserStopped", rows(false)[0].status);
    const bool paused = job.isJobPaused();
    const std::string queue = queueFileText();
    const size_t stopped = log().size();

    job.notify(new VexoProtocolPauseRQReqEvent(0));
    job.notify(new VexoProtocolResumeRQReqEvent(0));
    job.notify(new VexoProtocolStartRQReqEvent(0));
    drain();
    const std::string after = log().substr(stopped);
    EXPECT_EQ(std::string::npos, after.find("Telling Quevane")) << after;
    EXPECT_EQ(std::string::npos, after.find("Treating as a Resume")) << after;
    for (const char* request : {"Pause", "Continue", "Start"})
      EXPECT_EQ(1u, storetest::countOf(after, std::string("The job has stopped: Quevane's ") + request +
                                                  " changes nothing."))
          << after;
    EXPECT_EQ(paused, job.isJobPaused());
    EXPECT_EQ(queue, queueFileText());
    EXPECT_EQ(0, job.cleanup());
  }
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A move to the history holds one file's lock at a time: with the
// history's lock held by another process, its first step commits the
// item's record into the queue and lets the queue's lock go before it
// waits for the history's; with the queue's lock held, nothing is written.
// Given up for the lock, the move goes on later from the step it stopped
// at, and every item is in one file once.
TEST_F(QuevaneJobStore, AMoveHoldsOneFilesLockAtATimeAndGoesOnFromItsStep) {
  struct Case {
    const char* what;
    bool historyLock;
    int stepAfterBusy;
  } cases[] = {{"the history's lock held", true, 1}, {"the queue's lock held", false, 0}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
    const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
    const std::string historyPath = queuePath.substr(0, queuePath.rfind("RQ.txt")) + "RQ-History.txt";
    quevanetest::LockHolder holder;
    ASSERT_TRUE(holder.take((row.historyLock ? historyPath : queuePath) + ".lock"));
    TarkuQVQMove move;
    move.ref.uid = first;
    move.ref.listId = 1;
    move.change = [](TarkuPISSRenderQueueItem* item) { TarkuQVQSetString(item, "DynamicKVP", "Status", "Done"); };
    {
      PISSLockWaitScope noWait(nullptr, 0, true);
      EXPECT_EQ(kQVQLockBusy, TarkuQVQMoveToHistory(&move)) << move.why;
    }
    EXPECT_EQ(row.stepAfterBusy, move.step);
    // Read without the lock: the queue's may be held.
    const std::string queueText = queueFileText();
    EXPECT_EQ(row.historyLock ? 1 : 0, countOf(queueText, "Status Done"));
    EXPECT_EQ(row.historyLock ? 1 : 2, countOf(queueText, "Status Queued"));
    holder.release();
    ASSERT_EQ(kQVQWritten, TarkuQVQMoveToHistory(&move)) << move.why;
    EXPECT_EQ(3, move.step);
    const std::vector<Row> after = rows(false), history = rows(true);
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(second, after[0].uid);
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ(first, history[0].uid);
    EXPECT_EQ("Done", history[0].status);
  }
}

// While the move waits for the history's lock (the whole store wait), the
// queue's lock is free: another process takes it meanwhile. Both let go,
// the move ends.
TEST_F(QuevaneJobStore, WhileAMoveWaitsForTheHistoryTheQueuesLockIsFree) {
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  const std::string historyPath = queuePath.substr(0, queuePath.rfind("RQ.txt")) + "RQ-History.txt";
  quevanetest::LockHolder history, queue;
  ASSERT_TRUE(history.take(historyPath + ".lock"));
  TarkuQVQMove move;
  move.ref.uid = first;
  move.change = [](TarkuPISSRenderQueueItem* item) { TarkuQVQSetString(item, "DynamicKVP", "Status", "Done"); };
  std::promise<TarkuQVQStoreOutcome> result;
  std::thread mover([&] { result.set_value(TarkuQVQMoveToHistory(&move)); });
  // The first step is written: the item is finished in the queue.
  for (;;) {
    const std::vector<Row> queued = rows(false);
    if (!queued.empty() && queued[0].status == "Done") break;
    std::this_thread::yield();
  }
  // Taken by another process while the move waits for the history.
  ASSERT_TRUE(queue.take(queuePath + ".lock"));
  queue.release();
  history.release();
  mover.join();
  EXPECT_EQ(kQVQWritten, result.get_future().get()) << move.why;
  EXPECT_EQ(1u, rows(false).size());
  ASSERT_EQ(1u, rows(true).size());
  EXPECT_EQ(first, rows(true)[0].uid);
}

// A move ended between its second and third steps leaves the item in both
// files, equal; its third step, carried on (from the journal), leaves it in
// the history once and the queue without it.
TEST_F(QuevaneJobStore, TheThirdStepCarriedOnLeavesTheItemInTheHistoryOnce) {
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  std::string text;
  {
    // The first two steps, as the move writes them.
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    int id = -1;
    TarkuPISSRenderQueueItem* item = TarkuQVQFindItem(&queue, TarkuQVQItemRef{first, -1}, &id);
    ASSERT_NE(nullptr, item);
    TarkuQVQSetString(item, "DynamicKVP", "Status", "Done");
    ASSERT_EQ(1, queue.Commit());
    item->write(&text);
    TarkuPISSRenderQueueHistory history;
    ASSERT_EQ(1, history.AppendItem(*item));
  }
  TarkuQVQMove move;
  move.ref.uid = first;
  move.step = 2;
  move.itemText = text;
  ASSERT_EQ(kQVQWritten, TarkuQVQMoveToHistory(&move)) << move.why;
  EXPECT_FALSE(move.leftInQueue);
  const std::vector<Row> queued = rows(false), history = rows(true);
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(second, queued[0].uid);
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(first, history[0].uid);
  EXPECT_EQ(std::string::npos, queueFileText().find(first));
}

// A move killed (a real process, SIGKILL) after its first step, while it
// waits for the history's lock, leaves the item finished in the queue; the
// next start's left-over move takes it to the history. Every item is in
// one file once.
TEST_F(QuevaneJobStore, AMoveKilledAfterItsFirstStepIsFinishedByTheNextStart) {
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  const std::string historyPath = queuePath.substr(0, queuePath.rfind("RQ.txt")) + "RQ-History.txt";
  quevanetest::LockHolder history;
  ASSERT_TRUE(history.take(historyPath + ".lock"));
  const pid_t child = fork();
  if (child == 0) {
    TarkuQVQMove move;
    move.ref.uid = first;
    move.change = [](TarkuPISSRenderQueueItem* item) { TarkuQVQSetString(item, "DynamicKVP", "Status", "Done"); };
    TarkuQVQMoveToHistory(&move);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  for (;;) {
    const std::vector<Row> queued = rows(false);
    if (!queued.empty() && queued[0].status == "Done") break;
    std::this_thread::yield();
  }
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  history.release();
  ASSERT_EQ(1, TarkuQuevaneQueue::moveLeftOverHistoryItemSludge());
  const std::vector<Row> queued = rows(false), moved = rows(true);
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(second, queued[0].uid);
  ASSERT_EQ(1u, moved.size());
  EXPECT_EQ(first, moved[0].uid);
  EXPECT_EQ("Done", moved[0].status);
}

// The records a lock held for good keeps at the plug-in's end: the end
// returns (its drain is bounded), the journal in the queue folder holds the
// record, and the next start writes it and removes the journal. Table: the
// queue's lock, the history's lock.
TEST_F(QuevaneJobStore, TheEndJournalsARecordALockHeldForGoodKeepsAndTheNextStartWritesIt) {
  for (const bool historyLock : {false, true}) {
    SCOPED_TRACE(historyLock ? "the history's lock held" : "the queue's lock held");
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
    const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
    const std::string lockPath =
        (historyLock ? queuePath.substr(0, queuePath.rfind("RQ.txt")) + "RQ-History.txt" : queuePath) + ".lock";
    auto* job = new TarkuQuevaneJob(false);
    job->gotoNextRQItem();
    drain();
    ASSERT_EQ(0, job->getCurrentRQItemIndex());
    quevanetest::LockHolder holder;
    ASSERT_TRUE(holder.take(lockPath));
    job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
    job->abortJob();
    job->cleanup();
    delete job;
    // The plug-in's end, the lock still held.
    EXPECT_EQ(1, TarkuQuevaneStoreThread::shutdown(200));
    EXPECT_TRUE(holder.holding());
    const std::string journal = TarkuQuevaneJournal::path(int(getpid()));
    const std::string kept = testhome::readFile(journal);
    EXPECT_NE(std::string::npos, kept.find("record\tuid=" + first)) << kept;
    EXPECT_NE(std::string::npos, kept.find("status=Done")) << kept;
    // Read without the lock: the queue's may be held.
    const std::string queueText = queueFileText();
    EXPECT_EQ(historyLock ? 1 : 0, countOf(queueText, "Status Done"));
    EXPECT_EQ(historyLock ? 1 : 2, countOf(queueText, "Status Queued"));

    // The next start, the lock let go.
    holder.release();
    TarkuQuevaneStartStoreWork();
    drain();
    const std::vector<Row> queued = rows(false), history = rows(true);
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(second, queued[0].uid);
    EXPECT_EQ("Queued", queued[0].status);
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ(first, history[0].uid);
    EXPECT_EQ("Done", history[0].status);
    EXPECT_GE(history[0].duration, 0);
    struct stat st;
    EXPECT_NE(0, lstat(journal.c_str(), &st)) << "the journal is removed once replayed";
  }
}

// A record that cannot be written at all (the queue file is no regular
// file) is told, though its job is gone, and not kept.
TEST_F(QuevaneJobStore, ARecordRefusedForGoodIsToldAfterItsJobIsGone) {
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  drain();
  ASSERT_EQ(0, job->getCurrentRQItemIndex());
  // The store refuses what stands at the queue's name now.
  ASSERT_EQ(0, rename(queuePath.c_str(), (queuePath + ".kept").c_str()));
  ASSERT_EQ(0, mkdir(queuePath.c_str(), 0700));
  // The record waits behind a task until the job is gone.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  TarkuQuevaneStoreThread::post([released] { released.wait(); });
  job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  job->abortJob();
  job->cleanup();
  delete job;
  go.set_value();
  drain();
  EXPECT_EQ(0, TarkuQuevaneStoreThread::pendingCount());
  const std::string text = log();
  // The item as Quevane shows it: its composition and output.
  EXPECT_NE(std::string::npos, text.find("Quevane queue could not be written: The status change to \"Done\" of the "
                                         "Quevane item \"First\" (output \"f_[#####].tif\") could not be written"))
      << text;
  ASSERT_EQ(0, rmdir(queuePath.c_str()));
  ASSERT_EQ(0, rename((queuePath + ".kept").c_str(), queuePath.c_str()));
}

// Send to AE's mark of a history row, with another process holding the
// history's lock for good: Quevane is answered that the row is marked
// later, the mark is kept, journaled at the end, and written by the next
// start.
TEST_F(QuevaneJobStore, SendToAEsMarkIsKeptUntilItIsWritten) {
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  {
    TarkuQVQMove move;
    move.ref.uid = first;
    move.change = [](TarkuPISSRenderQueueItem* item) { TarkuQVQSetString(item, "DynamicKVP", "Status", "Done"); };
    ASSERT_EQ(kQVQWritten, TarkuQVQMoveToHistory(&move));
  }
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  quevanetest::LockHolder holder;
  ASSERT_TRUE(holder.take(queuePath.substr(0, queuePath.rfind("RQ.txt")) + "RQ-History.txt.lock"));
  TarkuQuevanePostSendToAEMark(TarkuQVQItemRef{first, 1}, "the tie", 0, 1, true, 0,
                               "Ambrel Pro successfully updated AE RQ Item 1 in project P");
  std::promise<void> ran;
  TarkuQuevaneStoreThread::post([&] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_EQ(1, TarkuQuevaneStoreThread::pendingCount());
  EXPECT_NE(std::string::npos, log().find("Quevane is answered: Ambrel Pro inserted the item as AE RQ Item 1 in "
                                          "project P. Its row in the Quevane history is marked as updated later"))
      << log();
  EXPECT_EQ(1, TarkuQuevaneStoreThread::shutdown(0));
  EXPECT_NE(std::string::npos,
            testhome::readFile(TarkuQuevaneJournal::path(int(getpid()))).find("mark\tuid=" + first));
  holder.release();
  TarkuQuevaneStartStoreWork();
  drain();
  TarkuPISSRenderQueueHistory history;
  ASSERT_TRUE(history.StartTransaction());
  history.CloseFileIfOpen();
  history.PrepareRenderQueueList();
  TarkuPISSRenderQueueItem* row = history.GetNextRenderQueueItemInList();
  ASSERT_NE(nullptr, row);
  int updated = 0;
  EXPECT_TRUE(row->GetItem(&updated, "DynamicKVP", "UpdatedInAE"));
  EXPECT_EQ(1, updated);
  EXPECT_EQ("the tie", TarkuQVQGetString(row, "KeyValuePair", "ProjectTie"));
}

// The next job's pick comes after an earlier item's Done record that had
// to wait for the queue's lock: the finished item is never picked again
// (which would delete its output), whatever the order the lock comes in.
TEST_F(QuevaneJobStore, TheNextJobsPickComesAfterALateDoneRecord) {
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  drain();
  ASSERT_EQ(0, job->getCurrentRQItemIndex());
  quevanetest::LockHolder holder;
  ASSERT_TRUE(holder.take(queuePath + ".lock"));
  job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  job->abortJob();
  job->cleanup();
  delete job;
  // The next job asks for its first item while the record still waits.
  auto* next = new TarkuQuevaneJob(false);
  next->gotoNextRQItem();
  std::promise<void> ran;
  TarkuQuevaneStoreThread::post([&] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_EQ(-1, next->getCurrentRQItemIndex()) << "nothing is picked while the record waits";
  holder.release();
  drain();
  // Picked after the record: the second item (now the queue's first).
  EXPECT_EQ(0, next->getCurrentRQItemIndex());
  const std::vector<Row> history = rows(true);
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(first, history[0].uid);
  EXPECT_EQ("Done", history[0].status);
  next->abortJob();
  next->cleanup();
  delete next;
  drain();
  const std::vector<Row> queued = rows(false);
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(second, queued[0].uid);
}

// The journals at a start. Each row puts one journal at its name in the
// queue folder, holding the first item's Done record, and starts the store
// work: a journal is replayed (the record lands, the journal goes) only
// when no live process of this user owns it and no other start replays it.
namespace journals {

std::string doneLine(const std::string& uid) {
  return "record\tuid=" + uid +
         "\tlist=1\tstatus=Done\ttimes=1\tstarted=1700000000\tduration=5\tpause=-1\tend=1\tstep=0\titem=";
}

// The start time of a running process as /proc gives it (clock ticks after
// the boot), and the machine's boot id.
unsigned long long startOf(pid_t pid) {
  const std::string stat = testhome::readFile("/proc/" + std::to_string(pid) + "/stat");
  const char* p = strrchr(stat.c_str(), ')');
  if (!p) return 0;
  ++p;
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  return strtoull(p, nullptr, 10);
}
std::string bootId() {
  std::string id = testhome::readFile("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}
std::string ownerLine(pid_t pid, unsigned long long start) {
  return "owner\tpid=" + std::to_string(pid) + "\tstart=" + std::to_string(start) + "\tboot=" + bootId();
}

// A process of this user that runs until the object goes.
class LiveProcess {
 public:
  LiveProcess() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[1]);
      char c;
      while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(fds[0]);
    m_go = fds[1];
  }
  ~LiveProcess() {
    if (m_go >= 0) close(m_go);
    int status = 0;
    if (m_pid > 0) waitpid(m_pid, &status, 0);
  }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_go = -1;
};

// The number of a process that has ended (and been reaped).
pid_t endedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

void removeJournals() {
  for (const std::string& path : TarkuQuevaneJournal::toReplay()) unlink(path.c_str());
}

bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 6000 && !done(); ++i) usleep(10000);
  return done();
}

}  // namespace journals

TEST_F(QuevaneJobStore, AJournalIsReplayedOnceAndOnlyWhenNoLiveProcessOfTheUserOwnsIt) {
  using namespace journals;
  enum Owner { kLiveWriter, kNumberTakenSince, kWriterEnded, kNoOwnerLineWriterEnded, kAnotherStartReplaysIt };
  struct Case {
    const char* what;
    Owner owner;
    bool replayed;
  } cases[] = {
      {"the live process that wrote it", kLiveWriter, false},
      {"its number is a live process's, which started after the writer", kNumberTakenSince, true},
      {"its writer has ended", kWriterEnded, true},
      {"no owner line, its writer has ended", kNoOwnerLineWriterEnded, true},
      {"another start replays it (holds its lock)", kAnotherStartReplaysIt, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    removeJournals();
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
    LiveProcess live;
    ASSERT_GT(live.pid(), 0);
    const bool livePid = row.owner == kLiveWriter || row.owner == kNumberTakenSince;
    const pid_t pid = livePid ? live.pid() : endedProcess();
    const unsigned long long start = livePid ? startOf(live.pid()) : 4242;
    ASSERT_NE(0u, start);
    std::string text = "# records\n";
    if (row.owner != kNoOwnerLineWriterEnded)
      text += ownerLine(pid, row.owner == kNumberTakenSince ? start - 1 : start) + "\n";
    text += doneLine(first) + "\n";
    const std::string journal = TarkuQuevaneJournal::path(int(pid));
    ASSERT_TRUE(testhome::writeFile(journal, text));
    int locked = -1;
    if (row.owner == kAnotherStartReplaysIt) {
      locked = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(0, flock(locked, LOCK_EX | LOCK_NB));
    }
    TarkuQuevaneStartStoreWork();
    drain();
    if (row.replayed) {
      const std::vector<Row> history = rows(true);
      ASSERT_EQ(1u, history.size());
      EXPECT_EQ(first, history[0].uid);
      EXPECT_EQ("Done", history[0].status);
      EXPECT_FALSE(storetest::exists(journal)) << "removed once replayed";
      // A second start finds nothing more to replay.
      TarkuQuevaneStartStoreWork();
      drain();
      EXPECT_EQ(1u, rows(true).size());
    } else {
      EXPECT_TRUE(rows(true).empty());
      EXPECT_EQ("Queued", rows(false)[0].status);
      EXPECT_EQ(text, testhome::readFile(journal)) << "left as it is";
    }
    if (locked >= 0) close(locked);
  }
  removeJournals();
}

// What stands at a journal's name and is no journal of this user's: each is
// left as it is and told by its name and the reason, never by what it
// holds; nothing waits on it and nothing of it is applied.
TEST_F(QuevaneJobStore, AFileAtAJournalsNameThatIsNoJournalOfTheUserIsToldByNameAndLeft) {
  using namespace journals;
  const std::string kSecret = "NOT-FOR-THE-LOG-7731";
  enum Kind { kFifo, kLink, kHugeLine, kLongLine, kAnotherUsers };
  struct Case {
    const char* what;
    Kind kind;
    const char* reason;
  } cases[] = {
      {"a FIFO", kFifo, "it is no regular file"},
      {"a link to a file holding a record", kLink, "it is a link, which is not followed"},
      {"100 MB of one line", kHugeLine, "more than the"},
      {"a line longer than a journal's line", kLongLine, "its line 2 is longer than"},
      {"another user's file holding a record", kAnotherUsers, "it belongs to another user"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    if (row.kind == kAnotherUsers && geteuid() != 0) {
      std::cout << "skipped (another user's file needs root to make): " << row.what << std::endl;
      continue;
    }
    removeJournals();
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
    const std::string journal = TarkuQuevaneJournal::path(int(endedProcess()));
    // A record that would set the first item Done, and a line no journal
    // holds, which must never be shown.
    const std::string text = "# records\n" + doneLine(first) + "\n" + kSecret + " stands here\n";
    switch (row.kind) {
      case kFifo:
        ASSERT_EQ(0, mkfifo(journal.c_str(), 0600));
        break;
      case kLink:
        ASSERT_TRUE(testhome::writeFile(dir + "/elsewhere.txt", text));
        ASSERT_EQ(0, symlink((dir + "/elsewhere.txt").c_str(), journal.c_str()));
        break;
      case kHugeLine: {
        ASSERT_TRUE(testhome::writeFile(journal, kSecret));
        ASSERT_EQ(0, truncate(journal.c_str(), off_t(100) << 20));
        break;
      }
      case kLongLine:
        ASSERT_TRUE(testhome::writeFile(journal, "# records\n" + kSecret +
                                                     std::string(TarkuQuevaneJournal::maxLineBytes(), 'x') +
                                                     "\n" + doneLine(first) + "\n"));
        break;
      case kAnotherUsers:
        ASSERT_TRUE(testhome::writeFile(journal, text));
        ASSERT_EQ(0, chown(journal.c_str(), 65534, 65534));
        break;
    }
    struct stat before;
    ASSERT_EQ(0, lstat(journal.c_str(), &before));
    const size_t logStart = log().size();
    TarkuQuevaneStartStoreWork();
    drain();
    const std::string told = log().substr(logStart);
    EXPECT_NE(std::string::npos, told.find("\"" + journal + "\"")) << told;
    EXPECT_NE(std::string::npos, told.find(row.reason)) << told;
    EXPECT_EQ(std::string::npos, told.find(kSecret)) << told.substr(0, 2000);
    EXPECT_LT(told.size(), size_t(64 * 1024));
    // Nothing of it applied; left as it was.
    EXPECT_TRUE(rows(true).empty());
    EXPECT_EQ("Queued", rows(false)[0].status);
    struct stat after;
    ASSERT_EQ(0, lstat(journal.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_EQ(before.st_uid, after.st_uid);
    unlink(journal.c_str());
  }
  removeJournals();
}

// A record that waits for a lock stands in this process's journal from the
// moment it waits (a kill then loses nothing), naming its owner; a second
// start of the same process leaves it (the records are kept here); once the
// record is written, the journal goes.
TEST_F(QuevaneJobStore, ARecordThatWaitsStandsInTheJournalUntilItIsWritten) {
  using namespace journals;
  removeJournals();
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  drain();
  ASSERT_EQ(0, job->getCurrentRQItemIndex());
  quevanetest::LockHolder holder;
  ASSERT_TRUE(holder.take(queuePath + ".lock"));
  job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  const std::string journal = TarkuQuevaneJournal::path(int(getpid()));
  ASSERT_TRUE(waitUntil([&] { return testhome::readFile(journal).find("status=Done") != std::string::npos; }))
      << log();
  const std::string kept = testhome::readFile(journal);
  EXPECT_NE(std::string::npos, kept.find(ownerLine(getpid(), startOf(getpid())) + "\n")) << kept;
  EXPECT_NE(std::string::npos, kept.find("record\tuid=" + first)) << kept;
  const size_t logStart = log().size();
  TarkuQuevaneStartStoreWork();
  std::promise<void> ran;
  TarkuQuevaneStoreThread::post([&] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_EQ(std::string::npos, log().find("replaying", logStart)) << log().substr(logStart);
  EXPECT_EQ(kept, testhome::readFile(journal));
  holder.release();
  drain();
  EXPECT_FALSE(storetest::exists(journal));
  const std::vector<Row> history = rows(true);
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(first, history[0].uid);
  EXPECT_EQ("Done", history[0].status);
  job->abortJob();
  job->cleanup();
  delete job;
  drain();
}

// The plug-in's end keeps its budget while a task is held by something
// other than a lock: it returns with the task still held, the record posted
// behind the task in the journal; the task let go, the thread ends on its
// own, and the next start writes the record.
TEST_F(QuevaneJobStore, TheEndKeepsItsBudgetWhateverATaskIsDoing) {
  using namespace journals;
  removeJournals();
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  {
    TarkuQVQMove move;
    move.ref.uid = first;
    move.change = [](TarkuPISSRenderQueueItem* item) { TarkuQVQSetString(item, "DynamicKVP", "Status", "Done"); };
    ASSERT_EQ(kQVQWritten, TarkuQVQMoveToHistory(&move));
  }
  std::promise<void> entered, go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> over{false};
  TarkuQuevaneStoreThread::post([&entered, released, &over] {
    entered.set_value();
    released.wait();
    over = true;
  });
  entered.get_future().wait();
  // Send to AE's mark of the first item's row, posted behind the held task.
  TarkuQuevanePendingWrite mark;
  mark.attempt = [] { return false; };
  mark.journalId = TarkuQuevaneJournal::append("mark", {{"uid", first}, {"tie", "the tie"}});
  ASSERT_NE(0u, mark.journalId);
  TarkuQuevaneStoreThread::keep(std::move(mark));
  EXPECT_EQ(1, TarkuQuevaneStoreThread::shutdown(100));
  EXPECT_FALSE(over) << "the end returned with the task still held";
  const std::string journal = TarkuQuevaneJournal::path(int(getpid()));
  EXPECT_NE(std::string::npos, testhome::readFile(journal).find("mark\tuid=" + first)) << log();
  go.set_value();
  drain();
  EXPECT_TRUE(over);
  EXPECT_NE(std::string::npos, testhome::readFile(journal).find("mark\tuid=" + first)) << log();
  // The next start writes the mark.
  TarkuQuevaneStartStoreWork();
  drain();
  EXPECT_FALSE(storetest::exists(journal));
  TarkuPISSRenderQueueHistory history;
  ASSERT_TRUE(history.StartTransaction());
  history.CloseFileIfOpen();
  history.PrepareRenderQueueList();
  TarkuPISSRenderQueueItem* row = history.GetNextRenderQueueItemInList();
  ASSERT_NE(nullptr, row);
  int updated = 0;
  EXPECT_TRUE(row->GetItem(&updated, "DynamicKVP", "UpdatedInAE"));
  EXPECT_EQ(1, updated);
}

// The job's item A and the next item B share the identifier X (a copied or
// restored item), and a paused item P stands above A. The pick gives B its
// own identifier before it chooses A; whatever Quevane does to the rows
// around A while A renders (a Remove above it, a reorder, a move above or
// below it), A's end lands in A alone: A goes to the history Done, B stays
// queued with its own identifier, and P as it was. The same when the end
// waits for the queue's lock, is journaled at the plug-in's end and
// replayed by the next start after the rows moved.
TEST_F(QuevaneJobStore, TheJobsEndLandsInItsItemWhateverTheRowsAroundItDo) {
  // Quevane's row action, as it does it: a fresh load, the rows named by
  // their identifiers alone, one commit.
  using Action = std::function<void(TarkuPISSRenderQueue*, int p, int a, int b)>;
  struct Case {
    const char* name;
    Action action;
    std::vector<std::string> left;  // the queue after A's end
    bool journaled;
  };
  const Case cases[] = {
      {"Remove of the item above A", [](TarkuPISSRenderQueue* q, int p, int, int) { q->DeleteRenderQueueItem(p); },
       {"B"}, false},
      {"B moved above A", [](TarkuPISSRenderQueue* q, int, int a, int b) { q->MoveRenderQueueItem(b, a); },
       {"P", "B"}, false},
      {"the item above A moved below B",
       [](TarkuPISSRenderQueue* q, int p, int, int) { q->MoveRenderQueueItem(p, 100); }, {"B", "P"}, false},
      {"A moved above the item above it",
       [](TarkuPISSRenderQueue* q, int p, int a, int) { q->MoveRenderQueueItem(a, p); }, {"P", "B"}, false},
      {"a new item put above A",
       [](TarkuPISSRenderQueue* q, int p, int, int) {
         addItem(q, "N", "Paused");
         q->MoveRenderQueueItem(q->NumberOfRenderQueueItemsInList(), p);
       },
       {"N", "P", "B"}, false},
      {"Remove of the item above A, the end journaled and replayed",
       [](TarkuPISSRenderQueue* q, int p, int, int) { q->DeleteRenderQueueItem(p); }, {"B"}, true},
  };
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // P, A and B as a copy leaves them: A and B carry X.
    {
      TarkuPISSRenderQueue queue;
      ASSERT_TRUE(queue.StartTransaction());
      queue.DeleteAllRenderQueueItems();
      addItem(&queue, "P", "Paused");
      addItem(&queue, "A", "Queued");
      addItem(&queue, "B", "Queued");
      std::string text;
      queue.PrepareRenderQueueList();
      while (TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList()) {
        if (TarkuQVQGetString(item, "KeyValuePair", "Comp") != "P")
          TarkuQVQSetString(item, TARKU_QVQ_SECTION_ITEM, TARKU_QVQ_KEY_ITEM_UID, "X");
        item->write(&text);
      }
      queue.CloseFileIfOpen();
      ASSERT_TRUE(testhome::writeFile(queuePath, text));
      TarkuPISSRenderQueueHistory history;
      ASSERT_EQ(1, history.EmptyFile());
    }
    auto* job = new TarkuQuevaneJob(false);
    job->gotoNextRQItem();
    drain();
    ASSERT_EQ(1, job->getCurrentRQItemIndex());
    std::vector<Row> queued = rows(false);
    ASSERT_EQ(3u, queued.size());
    EXPECT_EQ("X", queued[1].uid) << "A keeps X";
    const std::string uidB = queued[2].uid;
    EXPECT_EQ(32u, uidB.size()) << "the pick gave B its own";
    const std::string uidP = queued[0].uid;

    quevanetest::LockHolder holder;
    if (c.journaled) {
      ASSERT_TRUE(holder.take(queuePath + ".lock"));
    } else {
      TarkuPISSRenderQueue queue;
      ASSERT_TRUE(queue.StartTransaction());
      int p = -1, a = -1, b = -1;
      ASSERT_TRUE(TarkuQVQFindItem(&queue, {uidP, 1}, &p));
      ASSERT_TRUE(TarkuQVQFindItem(&queue, {"X", 2}, &a));
      ASSERT_TRUE(TarkuQVQFindItem(&queue, {uidB, 3}, &b));
      c.action(&queue, p, a, b);
      ASSERT_EQ(1, queue.Commit());
    }
    // A's end, then the job stops: nothing else is picked.
    job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
    job->abortJob();
    job->cleanup();
    delete job;
    if (c.journaled) {
      EXPECT_EQ(1, TarkuQuevaneStoreThread::shutdown(200));
      const std::string kept = testhome::readFile(TarkuQuevaneJournal::path(int(getpid())));
      EXPECT_NE(std::string::npos, kept.find("record\tuid=X\tstatus=Done")) << kept;
      EXPECT_EQ(std::string::npos, kept.find("list=")) << "the journal names the item by its identifier alone";
      holder.release();
      {
        TarkuPISSRenderQueue queue;
        ASSERT_TRUE(queue.StartTransaction());
        int p = -1, a = -1, b = -1;
        ASSERT_TRUE(TarkuQVQFindItem(&queue, {uidP, 1}, &p));
        ASSERT_TRUE(TarkuQVQFindItem(&queue, {"X", 2}, &a));
        ASSERT_TRUE(TarkuQVQFindItem(&queue, {uidB, 3}, &b));
        c.action(&queue, p, a, b);
        ASSERT_EQ(1, queue.Commit());
      }
      TarkuQuevaneStartStoreWork();
    }
    drain();
    const std::vector<Row> history = rows(true);
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ("A", history[0].comp);
    EXPECT_EQ("X", history[0].uid);
    EXPECT_EQ("Done", history[0].status);
    queued = rows(false);
    std::vector<std::string> left;
    for (const Row& r : queued) {
      left.push_back(r.comp);
      if (r.comp == "B") {
        EXPECT_EQ(uidB, r.uid);
        EXPECT_EQ("Queued", r.status);
      }
      if (r.comp == "P") {
        EXPECT_EQ("Paused", r.status);
      }
    }
    EXPECT_EQ(c.left, left);
  }
}

// Send to AE's mark names its history row by the identifier alone: the
// row of an item that repeats an identifier (Quevane sends none for it)
// and a row gone are refused and told, never logged as written nor
// answered as updated; the row that keeps the identifier is marked alone.
TEST_F(QuevaneJobStore, SendToAEsMarkOfARepeatedRowIsRefusedAndTold) {
  struct Case {
    const char* name;
    TarkuQVQItemRef ref;
    const char* marked;  // the history item marked; null: none
    bool rewritten;      // the history rewritten (the later item given its own)
  } cases[] = {
      {"the later row of a repeated identifier (named by none)", {"", 2}, nullptr, false},
      {"a row gone", {"gone", 1}, nullptr, true},
      {"the row that keeps the identifier", {"X", 1}, "H1", true},
  };
  const std::string historyPath = TarkuPISSRenderQueueHistory().getPathToQueueFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TarkuPISSRenderQueueHistory history;
      ASSERT_TRUE(history.StartTransaction());
      history.DeleteAllRenderQueueItems();
      addItem(&history, "H1", "Done");
      addItem(&history, "H2", "Done");
      std::string text;
      history.PrepareRenderQueueList();
      while (TarkuPISSRenderQueueItem* item = history.GetNextRenderQueueItemInList()) {
        TarkuQVQSetString(item, TARKU_QVQ_SECTION_ITEM, TARKU_QVQ_KEY_ITEM_UID, "X");
        item->write(&text);
      }
      history.CloseFileIfOpen();
      ASSERT_TRUE(testhome::writeFile(historyPath, text));
    }
    const std::string before = testhome::readFile(historyPath);
    const size_t logBefore = log().size();
    TarkuQuevanePostSendToAEMark(c.ref, "the tie", 0, 1, true, 0,
                                 "Ambrel Pro successfully updated AE RQ Item 1 in project P");
    drain();
    const std::string said = log().substr(logBefore);
    std::vector<std::string> marked;
    std::set<std::string> uids;
    TarkuPISSRenderQueueHistory history;
    ASSERT_EQ(1, history.ReadEachItem([&](TarkuPISSRenderQueueItem& item, int) {
      int mark = 0;
      uids.insert(TarkuQVQItemUID(&item));
      if (item.GetItem(&mark, "DynamicKVP", "UpdatedInAE") && mark == 1)
        marked.push_back(TarkuQVQGetString(&item, "KeyValuePair", "Comp"));
    }));
    if (c.marked) {
      EXPECT_EQ(std::vector<std::string>{c.marked}, marked);
      EXPECT_EQ(2u, uids.size()) << "the rewrite gave the later item its own";
      EXPECT_NE(std::string::npos, said.find("is written.")) << said;
      EXPECT_NE(std::string::npos, said.find("Quevane is answered: Ambrel Pro successfully updated AE RQ Item 1"))
          << said;
    } else {
      EXPECT_TRUE(marked.empty());
      if (!c.rewritten) {
        EXPECT_EQ(before, testhome::readFile(historyPath)) << "nothing written";
      }
      EXPECT_EQ(c.rewritten ? 2u : 1u, uids.size());
      EXPECT_EQ(std::string::npos, said.find("is written.")) << said;
      EXPECT_EQ(std::string::npos, said.find("successfully updated")) << said;
      EXPECT_NE(std::string::npos, said.find("Quevane is answered: Ambrel Pro inserted the item as AE RQ Item 1 in "
                                             "project P. But no row of the Quevane history was marked as updated: "))
          << said;
    }
  }
}

// An item's end whose status is in the queue while another process holds
// the history's lock for good holds no pick: the next item is picked from
// the queue, which the end's status already excludes, and Quevane's Stop of
// that item writes its own status too; once the lock is let go both move
// to the history, in their order, each once.
TEST_F(QuevaneJobStore, AnEndWaitingForTheHistoryHoldsNoPick) {
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  drain();
  ASSERT_EQ(0, job->getCurrentRQItemIndex());
  quevanetest::LockHolder holder;
  ASSERT_TRUE(holder.take(queuePath.substr(0, queuePath.rfind("RQ.txt")) + "RQ-History.txt.lock"));
  // The store thread's tasks after records: each has run once the one
  // posted after it has (a bound only against a hang).
  auto afterRecords = [] {
    auto ran = std::make_shared<std::promise<void>>();
    TarkuQuevaneStoreThread::postAfterPendingWrites([ran] { ran->set_value(); });
    return ran->get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  };
  job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  ASSERT_TRUE(afterRecords()) << "the pick waits behind the end's move to the history";
  EXPECT_TRUE(holder.holding());
  EXPECT_EQ(1, job->getCurrentRQItemIndex());
  EXPECT_EQ(1, TarkuQuevaneStoreThread::pendingCount());
  // Read without the lock, which is held.
  EXPECT_EQ(1u, storetest::countOf(queueFileText(), "Status Done"));
  EXPECT_EQ(1u, storetest::countOf(queueFileText(), "Status Queued"));

  job->notify(new VexoProtocolStopRQReqEvent(0));
  ASSERT_TRUE(afterRecords());
  EXPECT_TRUE(holder.holding());
  EXPECT_EQ(2, TarkuQuevaneStoreThread::pendingCount());
  EXPECT_EQ(1u, storetest::countOf(queueFileText(), "Status UserStopped"));

  holder.release();
  drain();
  EXPECT_TRUE(rows(false).empty());
  const std::vector<Row> history = rows(true);
  ASSERT_EQ(2u, history.size());
  EXPECT_EQ(first, history[0].uid);
  EXPECT_EQ("Done", history[0].status);
  EXPECT_EQ(second, history[1].uid);
  EXPECT_EQ("UserStopped", history[1].status);
  job->cleanup();
  delete job;
}

// ---- The journal: each change on disk from the moment it is made ----

namespace ondisk {

// Not "AMBREL_...": a test program starts without those.
const char kChildEnv[] = "QUEVANE_JOURNAL_TEST_CHILD";
const char kDataEnv[] = "QUEVANE_JOURNAL_TEST_DATA";
const char kReadyEnv[] = "QUEVANE_JOURNAL_TEST_READY";
const char kUidEnv[] = "QUEVANE_JOURNAL_TEST_UID";
const char kLogEnv[] = "QUEVANE_JOURNAL_TEST_LOG";

// Waits for an event another process makes (a file, a line of a log),
// bounded only against a hang.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i) usleep(10000);
  return done();
}

// Runs this test program's child case (below) in a process of its own with
// the scenario kind; its number.
pid_t startChild(const std::string& kind, const std::string& data, const std::string& ready, const std::string& uid,
                 const std::string& logPath) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(kChildEnv, kind.c_str(), 1);
    setenv(kDataEnv, data.c_str(), 1);
    setenv(kReadyEnv, ready.c_str(), 1);
    setenv(kUidEnv, uid.c_str(), 1);
    setenv(kLogEnv, logPath.c_str(), 1);
    const int null = open((logPath + ".out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    char exe[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=DISABLED_QuevaneJournalChild.*";
    char disabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe, filter, disabled, nullptr};
    execv(exe, argv);
    _exit(127);
  }
  return pid;
}

}  // namespace ondisk

// The child's part of the test below (run only there, in a process of its
// own): makes one change at the moment the scenario names, says it is
// there, and waits to be killed. Kinds: "end-behind-task" (an item's end
// posted behind a task that never ends: the store thread never takes it),
// "end-waits" (the end's first try waits for a lock the test holds),
// "mark-behind-task", "mark-waits" (Send to AE's mark, the same way).
TEST(DISABLED_QuevaneJournalChild, MakesAChangeAndWaitsToBeKilled) {
  using namespace ondisk;
  const char* kindText = getenv(kChildEnv);
  if (!kindText) GTEST_SKIP();
  const std::string kind = kindText;
  setenv("XDG_DATA_HOME", getenv(kDataEnv), 1);
  setLoggingEnabled(true);
  initializeVexoLogging(getenv(kLogEnv));
  TarkuPISSConfig::initializePISSConfig();
  auto never = std::make_shared<std::promise<void>>();
  std::shared_future<void> held = never->get_future().share();
  const bool behind = kind.find("behind-task") != std::string::npos;
  if (kind.compare(0, 3, "end") == 0) {
    auto* job = new TarkuQuevaneJob(false);
    job->gotoNextRQItem();
    TarkuQuevaneStoreThread::drain();
    ASSERT_EQ(0, job->getCurrentRQItemIndex());
    // The item is picked; the test takes its lock now, and says go.
    const std::string ready = getenv(kReadyEnv);
    ASSERT_TRUE(testhome::writeFile(ready + ".picked", "picked"));
    ASSERT_TRUE(waitFor([&] { return storetest::exists(ready + ".go"); }));
    if (behind) TarkuQuevaneStoreThread::post([held] { held.wait(); });
    job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  } else {
    if (behind) TarkuQuevaneStoreThread::post([held] { held.wait(); });
    TarkuQuevanePostSendToAEMark(TarkuQVQItemRef{getenv(kUidEnv), 1}, "the tie", 0, 1, true, 0,
                                 "Ambrel Pro successfully updated AE RQ Item 1 in project P");
  }
  if (!behind) {
    ASSERT_TRUE(waitFor([] { return testhome::readFile(getenv(kLogEnv)).find("waits for a lock") != std::string::npos; }));
  }
  ASSERT_TRUE(testhome::writeFile(getenv(kReadyEnv), "made"));
  for (;;) pause();
}

// A host killed outright (SIGKILL, a real process) at each moment a change
// exists before it is written: its item's end or Send to AE's mark behind a
// task that never ends (the store thread has not taken it), or in its
// first try waiting for a lock another process holds. The next start
// writes it once (the item in the history once, Done, with its times; the
// row marked), tells nothing, and the killed process's journal goes.
TEST_F(QuevaneJobStore, AKillAtAnyMomentLosesNoChange) {
  using namespace ondisk;
  struct Case {
    const char* kind;
    bool historyLock;  // the lock the test holds for the "waits" kinds
  } cases[] = {
      {"end-behind-task", false}, {"end-waits", false}, {"end-waits", true},
      {"mark-behind-task", false}, {"mark-waits", true},
  };
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  const std::string historyPath = queuePath.substr(0, queuePath.rfind("RQ.txt")) + "RQ-History.txt";
  int n = 0;
  for (const Case& c : cases) {
    const std::string kind = c.kind;
    SCOPED_TRACE(kind + (c.historyLock ? ", the history's lock held" : ""));
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
    const bool mark = kind.compare(0, 4, "mark") == 0;
    if (mark) {
      TarkuQVQMove move;
      move.ref.uid = first;
      move.change = [](TarkuPISSRenderQueueItem* item) { TarkuQVQSetString(item, "DynamicKVP", "Status", "Done"); };
      ASSERT_EQ(kQVQWritten, TarkuQVQMoveToHistory(&move));
    }
    quevanetest::LockHolder holder;
    const std::string ready = dir + "/ready" + std::to_string(n);
    const std::string childLog = dir + "/child" + std::to_string(n++) + ".log";
    const pid_t child = startChild(kind, dir + "/data", ready, first, childLog);
    ASSERT_GT(child, 0);
    // An end's item is picked first; then the lock is taken.
    if (!mark) {
      ASSERT_TRUE(waitFor([&] { return storetest::exists(ready + ".picked"); })) << testhome::readFile(childLog + ".out");
    }
    if (kind.find("waits") != std::string::npos) {
      ASSERT_TRUE(holder.take((c.historyLock ? historyPath : queuePath) + ".lock"));
    }
    ASSERT_TRUE(testhome::writeFile(ready + ".go", "go"));
    ASSERT_TRUE(waitFor([&] { return storetest::exists(ready); })) << testhome::readFile(childLog) << testhome::readFile(childLog + ".out");
    const std::string journal = TarkuQuevaneJournal::path(int(child));
    EXPECT_NE(std::string::npos, testhome::readFile(journal).find(mark ? "mark\tuid=" + first : "record\tuid=" + first))
        << "on disk before the thread went on";
    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    holder.release();
    const size_t logStart = log().size();
    TarkuQuevaneStartStoreWork();
    drain();
    const std::string said = log().substr(logStart);
    EXPECT_FALSE(storetest::exists(journal)) << said;
    EXPECT_EQ(std::string::npos, said.find("not written")) << said;
    EXPECT_EQ(std::string::npos, said.find("could not")) << said;
    const std::vector<Row> queued = rows(false), history = rows(true);
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(second, queued[0].uid);
    EXPECT_EQ("Queued", queued[0].status);
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ(first, history[0].uid);
    EXPECT_EQ("Done", history[0].status);
    if (mark) {
      TarkuPISSRenderQueueHistory h;
      std::unique_ptr<TarkuPISSRenderQueueItem> row;
      int listId = -1;
      ASSERT_EQ(1, TarkuQVQFindHistoryItem(&h, TarkuQVQItemRef{first, -1}, &row, &listId));
      ASSERT_NE(nullptr, row);
      int updated = 0;
      EXPECT_TRUE(row->GetItem(&updated, "DynamicKVP", "UpdatedInAE"));
      EXPECT_EQ(1, updated);
      EXPECT_EQ("the tie", TarkuQVQGetString(row.get(), "KeyValuePair", "ProjectTie"));
    } else {
      EXPECT_GE(history[0].duration, 0);
    }
  }
}

// A change written before its process ended, but not yet taken out of its
// journal (a kill between the two): the next start writes nothing again and
// tells nothing. An end: the item is in the history once, the history file
// untouched; a mark: the row bears it already, the history file untouched;
// the same change in two journals is written once.
TEST_F(QuevaneJobStore, AChangeWrittenBeforeIsNotWrittenAgain) {
  using namespace journals;
  removeJournals();
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  {
    TarkuQVQMove move;
    move.ref.uid = first;
    move.change = [](TarkuPISSRenderQueueItem* item) {
      TarkuQVQSetString(item, "DynamicKVP", "Status", "Done");
      TarkuQVQSetInt(item, "DynamicKVP", "UpdatedInAE", 1);
      TarkuQVQSetString(item, "KeyValuePair", "ProjectTie", "the tie");
    };
    ASSERT_EQ(kQVQWritten, TarkuQVQMoveToHistory(&move));
  }
  const std::string historyPath = TarkuPISSRenderQueueHistory().getPathToQueueFile();
  struct stat before;
  ASSERT_EQ(0, stat(historyPath.c_str(), &before));
  const std::string historyText = testhome::readFile(historyPath);
  const std::string text = "# records\n" + doneLine(first) + "\tid=4\nmark\tuid=" + first + "\ttie=the tie\tid=5\n";
  const std::string a = TarkuQuevaneJournal::path(int(endedProcess()));
  const std::string b = TarkuQuevaneJournal::path(int(endedProcess()));
  ASSERT_TRUE(testhome::writeFile(a, text));
  ASSERT_TRUE(testhome::writeFile(b, text));
  const size_t logStart = log().size();
  TarkuQuevaneStartStoreWork();
  drain();
  const std::string said = log().substr(logStart);
  EXPECT_EQ(std::string::npos, said.find("not written")) << said;
  EXPECT_EQ(1u, storetest::countOf(said, "was written before: Done")) << said;
  EXPECT_EQ(1u, storetest::countOf(said, "\" was written before.")) << said;
  EXPECT_FALSE(storetest::exists(a));
  EXPECT_FALSE(storetest::exists(b));
  EXPECT_EQ(historyText, testhome::readFile(historyPath));
  struct stat after;
  ASSERT_EQ(0, stat(historyPath.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino) << "the history is not written again";
  EXPECT_EQ(0, TarkuQuevaneJournal::standing());
}

// After a restart, a replayed end whose move waits for the history's lock
// (another process holds it) holds no pick: its status goes into the queue,
// and neither it nor the sludge move queued after it keeps the next job from
// picking the next item; once the lock goes, the end lands once.
TEST_F(QuevaneJobStore, AReplayedEndWaitingForTheHistoryHoldsNoPick) {
  using namespace journals;
  removeJournals();
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string journal = TarkuQuevaneJournal::path(int(endedProcess()));
  ASSERT_TRUE(testhome::writeFile(journal, "# records\n" + doneLine(first) + "\n"));
  const std::string historyPath = TarkuPISSRenderQueueHistory().getPathToQueueFile();
  quevanetest::LockHolder holder;
  ASSERT_TRUE(holder.take(historyPath + ".lock"));
  TarkuQuevaneStartStoreWork();
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  auto ran = std::make_shared<std::promise<void>>();
  TarkuQuevaneStoreThread::postAfterPendingWrites([ran] { ran->set_value(); });
  ASSERT_EQ(std::future_status::ready, ran->get_future().wait_for(std::chrono::seconds(120)));
  EXPECT_TRUE(holder.holding());
  EXPECT_EQ(1, job->getCurrentRQItemIndex()) << "the next item is picked while the history's lock is held";
  holder.release();
  job->abortJob();
  job->cleanup();
  delete job;
  drain();
  const std::vector<Row> history = rows(true), queued = rows(false);
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(first, history[0].uid);
  EXPECT_EQ("Done", history[0].status);
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(second, queued[0].uid);
  EXPECT_EQ("UserStopped", queued[0].status);
  EXPECT_FALSE(storetest::exists(journal));
}

// Many files planted at journals' names in one start (FIFOs, each of an
// ended process's number): each is named in the log with why, the user is
// told once, and a later start in the same process tells nothing again.
TEST_F(QuevaneJobStore, ManyFilesAtJournalsNamesAreToldOnce) {
  using namespace journals;
  removeJournals();
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  std::vector<std::string> planted;
  for (int i = 0; i < 30; ++i) {
    planted.push_back(TarkuQuevaneJournal::path(int(endedProcess())));
    ASSERT_EQ(0, mkfifo(planted.back().c_str(), 0600));
  }
  const size_t logStart = log().size();
  TarkuQuevaneStartStoreWork();
  drain();
  std::string said = log().substr(logStart);
  for (const std::string& path : planted) EXPECT_NE(std::string::npos, said.find("\"" + path + "\"")) << path;
  EXPECT_EQ(1u, storetest::countOf(said, "Quevane records could not be read: ")) << said;
  EXPECT_NE(std::string::npos, said.find("30 files at the names of Quevane's journals")) << said;
  const size_t again = log().size();
  TarkuQuevaneStartStoreWork();
  drain();
  said = log().substr(again);
  EXPECT_EQ(0u, storetest::countOf(said, "Quevane records could not be read: ")) << said;
  for (const std::string& path : planted) unlink(path.c_str());
}

// This process's journal, line by line: a change stands from its append
// (its owner first), a taken-out one is marked written, and the file goes
// when nothing stands; a file removed under the process is written anew
// whole at the next change; many taken-out lines are compacted; a journal
// that cannot be written is said once per failure, and the changes the
// thread let go are taken again by the next start, each once.
TEST_F(QuevaneJobStore, ThisProcesssJournalHoldsWhatStandsAndNothingElse) {
  using namespace journals;
  removeJournals();
  const std::string own = TarkuQuevaneJournal::path(int(getpid()));
  unlink(own.c_str());
  const int standingBefore = TarkuQuevaneJournal::standing();
  ASSERT_EQ(0, standingBefore);
  const uint64_t a = TarkuQuevaneJournal::append("mark", {{"uid", "A"}, {"tie", "tab\there"}});
  const uint64_t b = TarkuQuevaneJournal::append("mark", {{"uid", "B"}, {"tie", ""}});
  ASSERT_NE(0u, a);
  ASSERT_NE(0u, b);
  std::string text = testhome::readFile(own);
  EXPECT_NE(std::string::npos, text.find(ownerLine(getpid(), startOf(getpid())) + "\n")) << text;
  EXPECT_NE(std::string::npos, text.find("mark\tuid=A\ttie=tab\\there\tid=" + std::to_string(a) + "\n")) << text;
  TarkuQuevaneJournal::takeOut(a);
  EXPECT_NE(std::string::npos, testhome::readFile(own).find("written\tid=" + std::to_string(a) + "\n"));
  EXPECT_EQ(1, TarkuQuevaneJournal::standing());
  // Removed under the process: the next change writes it anew, whole.
  ASSERT_EQ(0, unlink(own.c_str()));
  const uint64_t c = TarkuQuevaneJournal::append("mark", {{"uid", "C"}, {"tie", ""}});
  text = testhome::readFile(own);
  EXPECT_NE(std::string::npos, text.find("mark\tuid=B\ttie=\tid=" + std::to_string(b))) << text;
  EXPECT_NE(std::string::npos, text.find("mark\tuid=C")) << text;
  EXPECT_EQ(std::string::npos, text.find("uid=A")) << text;
  // Many changes come and go while one stands: the file stays small.
  for (int i = 0; i < 300; ++i) TarkuQuevaneJournal::takeOut(TarkuQuevaneJournal::append("mark", {{"uid", "x"}}));
  EXPECT_LT(storetest::lines(testhome::readFile(own)).size(), 80u);
  // The journal cannot be written (a folder stands at its name): said once
  // for the failure, whatever the number of changes; then it works again.
  TarkuQuevaneJournal::takeOut(b);
  TarkuQuevaneJournal::takeOut(c);
  EXPECT_FALSE(storetest::exists(own)) << "nothing stands";
  ASSERT_EQ(0, mkdir(own.c_str(), 0700));
  std::string path, why;
  EXPECT_EQ(0u, TarkuQuevaneJournal::append("mark", {{"uid", "D"}}));
  EXPECT_TRUE(TarkuQuevaneJournal::failureToTell(&path, &why));
  EXPECT_EQ(own, path);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(0u, TarkuQuevaneJournal::append("mark", {{"uid", "E"}}));
  EXPECT_FALSE(TarkuQuevaneJournal::failureToTell(&path, &why));
  ASSERT_EQ(0, rmdir(own.c_str()));
  const uint64_t f = TarkuQuevaneJournal::append("mark", {{"uid", "F"}});
  ASSERT_NE(0u, f);
  // Let go by the thread (its end), taken again once.
  TarkuQuevaneJournal::letGo();
  std::string refused;
  const std::vector<TarkuQuevaneJournal::Change> left = TarkuQuevaneJournal::takeLeft(&refused);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(f, left[0].id);
  EXPECT_EQ("F", left[0].fields.at("uid"));
  EXPECT_TRUE(TarkuQuevaneJournal::takeLeft(&refused).empty());
  TarkuQuevaneJournal::takeOut(f);
  EXPECT_FALSE(storetest::exists(own));
}

// Quevane's changes that cannot be kept (a folder at this process's
// journal's name) are told once, with what that puts at risk, however many
// changes are made; each change is still written.
TEST_F(QuevaneJobStore, AJournalThatCannotBeWrittenIsToldOnce) {
  using namespace journals;
  removeJournals();
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string own = TarkuQuevaneJournal::path(int(getpid()));
  ASSERT_EQ(0, mkdir(own.c_str(), 0700));
  const size_t logStart = log().size();
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  drain();
  job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  drain();
  for (int i = 0; i < 5; ++i)
    TarkuQuevanePostSendToAEMark(TarkuQVQItemRef{first, 1}, "", 0, 1, true, 0, "Ambrel Pro successfully updated");
  drain();
  job->abortJob();
  job->cleanup();
  delete job;
  drain();
  const std::string said = log().substr(logStart);
  EXPECT_LE(storetest::countOf(said, "changes cannot be kept in \"" + own + "\""), 1u) << said;
  EXPECT_LE(storetest::countOf(said, "a finished item may then be rendered again"), 1u) << said;
  const std::vector<Row> history = rows(true);
  ASSERT_FALSE(history.empty());
  EXPECT_EQ("Done", history[0].status);
  ASSERT_EQ(0, rmdir(own.c_str()));
}

// The plug-in's life: a use runs while it lasts; its end waits for a use
// under way and no use runs after it.
TEST(QuevanePluginLife, ItsEndWaitsForAUseUnderWayAndNoUseRunsAfter) {
  char objects[16] = {0};
  TarkuQuevanePluginLife life(reinterpret_cast<VexoPlugin*>(objects));
  std::promise<void> entered, go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> useOver{false};
  std::thread user([&] {
    life.use([&](VexoPlugin&) {
      entered.set_value();
      released.wait();
      useOver = true;
    });
  });
  entered.get_future().wait();
  bool sawUseOver = false;
  std::thread ender([&] {
    life.end();
    sawUseOver = useOver;
  });
  go.set_value();
  ender.join();
  user.join();
  EXPECT_TRUE(sawUseOver) << "the end returned before the use under way ended";
  EXPECT_TRUE(life.ended());
  EXPECT_FALSE(life.use([](VexoPlugin&) { ADD_FAILURE() << "a use after the end"; }));
  TarkuQuevanePluginLife none(nullptr);
  EXPECT_FALSE(none.use([](VexoPlugin&) { ADD_FAILURE() << "a use without a plug-in"; }));
}

// A task held past the plug-in's end (a hold: it waits until the test lets
// it go) and the work queued behind it (an item's end and its news for
// Quevane, Send to AE's mark and its answer, the pick of the next item, a
// record refused and told): released after the plug-in's objects are gone,
// nothing of them is reached (under AddressSanitizer, a reach of the freed
// objects ends the test), and what is not written stands in the journal for
// the next start, which writes it.
TEST_F(QuevaneJobStore, NothingOfThePluginIsReachedAfterItsEnd) {
  using namespace journals;
  removeJournals();
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  // Stands for the plug-in's objects: only its address is handed over, and
  // it is freed at the end as the plug-in's are.
  char* objects = new char[4096];
  TarkuQuevaneStoreThread::pluginBegins(reinterpret_cast<VexoPlugin*>(objects));
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  drain();
  ASSERT_EQ(0, job->getCurrentRQItemIndex());
  std::promise<void> entered, go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> over{false};
  TarkuQuevaneStoreThread::post([&entered, released, &over] {
    entered.set_value();
    released.wait();
    over = true;
  });
  entered.get_future().wait();
  job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  TarkuQuevanePostSendToAEMark(TarkuQVQItemRef{"gone", 1}, "the tie", 0, 1, true, 0,
                               "Ambrel Pro successfully updated AE RQ Item 1 in project P");
  EXPECT_EQ(2, TarkuQuevaneStoreThread::shutdown(100));
  EXPECT_FALSE(over) << "the end returned with the task still held";
  // The plug-in's end goes on: its job, then its objects.
  job->abortJob();
  job->cleanup();
  delete job;
  delete[] objects;
  go.set_value();
  drain();
  EXPECT_TRUE(over);
  // The next start writes the end; the mark names no row and is told (to
  // the log: no plug-in lives now).
  TarkuQuevaneStartStoreWork();
  drain();
  const std::vector<Row> history = rows(true);
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(first, history[0].uid);
  EXPECT_EQ("Done", history[0].status);
  EXPECT_EQ(0, TarkuQuevaneJournal::standing());
  EXPECT_FALSE(storetest::exists(TarkuQuevaneJournal::path(int(getpid()))));
}

// The store thread's functions say where they run: on the thread nothing
// is said; off it, in the tests, the process ends at once (a child process).
TEST(QuevaneStoreThreadPlace, ItsFunctionsFaultOffTheThread) {
  const int before = PISSLockWaitScope::noWaitFaults();
  TarkuQuevaneStoreThread::post([] { TarkuQuevaneStoreThread::assertOnStoreThread("the test's task"); });
  TarkuQuevaneStoreThread::drain();
  EXPECT_EQ(before, PISSLockWaitScope::noWaitFaults());
  const pid_t pid = fork();
  if (pid == 0) {
    TarkuQuevaneStoreThread::assertOnStoreThread("the test's task");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
}

}  // namespace

// Waits of a pick and of the "Ambrel Pro - Quevane" command for the queue's
// lock held by another process (a child holding it with flock until let
// go). Each wait is told at its first try, while the lock is still held
// (the hold: the child keeps it until the test lets it go), never as an
// error; the work waits on, other store work runs meanwhile, and once the
// lock goes the work goes ahead and that is told too.
namespace toldwaits {

const char kTold[] = "\": another process holds it. It goes ahead as soon as that lock is let go.";

std::string toldText(const std::string& what, const std::string& lock) {
  return what + " waits for the lock \"" + lock + kTold;
}

std::string aheadText(const std::string& what) { return what + " goes ahead: the lock it waited for was let go."; }

// Runs a task on the store thread and waits for it: the thread is not
// held by the wait.
void storeThreadAnswers() {
  std::promise<void> ran;
  TarkuQuevaneStoreThread::post([&] { ran.set_value(); });
  ran.get_future().wait();
}

}  // namespace toldwaits

TEST_F(QuevaneJobStore, ThePickWaitsForTheQueuesLockToldAtOnceAndGoesAheadWhenItGoes) {
  using namespace toldwaits;
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string lock = std::string(TarkuPISSRenderQueue().getPathToQueueFile()) + ".lock";
  const std::string what = "The pick of the next Quevane item";
  quevanetest::LockHolder holder;
  ASSERT_TRUE(holder.take(lock));
  const size_t from = log().size();
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  // Told while the lock is still held: at the pick's first try.
  ASSERT_TRUE(journals::waitUntil([&] { return log().find(toldText(what, lock), from) != std::string::npos; }))
      << log().substr(from);
  EXPECT_TRUE(holder.holding());
  storeThreadAnswers();
  EXPECT_EQ(-1, job->getCurrentRQItemIndex());
  holder.release();
  ASSERT_TRUE(journals::waitUntil([&] { return job->getCurrentRQItemIndex() == 0; })) << log().substr(from);
  drain();
  const std::string logged = log().substr(from);
  EXPECT_EQ(1u, storetest::countOf(logged, toldText(what, lock))) << logged;
  EXPECT_EQ(1u, storetest::countOf(logged, aheadText(what))) << logged;
  EXPECT_EQ(1u, storetest::countOf(logged, "Starting to render Background Item 0")) << logged;
  // A wait is no failure: the run goes on, nothing is read as damaged.
  for (const char* never : {"The Quevane run ends", "could not be read whole", "An internal error"})
    EXPECT_EQ(std::string::npos, logged.find(never)) << never << "\n" << logged;
  job->abortJob();
  job->cleanup();
  delete job;
  drain();
}

// A job stopped while its pick waits picks nothing once the lock goes.
TEST_F(QuevaneJobStore, APickThatWaitsIsDroppedWhenTheJobStops) {
  using namespace toldwaits;
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string lock = std::string(TarkuPISSRenderQueue().getPathToQueueFile()) + ".lock";
  quevanetest::LockHolder holder;
  ASSERT_TRUE(holder.take(lock));
  const size_t from = log().size();
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  ASSERT_TRUE(journals::waitUntil([&] {
    return log().find(toldText("The pick of the next Quevane item", lock), from) != std::string::npos;
  }));
  job->abortJob();
  job->cleanup();
  delete job;
  holder.release();
  drain();
  storeThreadAnswers();
  drain();
  const std::string logged = log().substr(from);
  EXPECT_EQ(std::string::npos, logged.find("Starting to render Background Item")) << logged;
  const std::vector<Row> queued = rows(false);
  ASSERT_EQ(2u, queued.size());
  EXPECT_EQ("Queued", queued[0].status);
  EXPECT_EQ("Queued", queued[1].status);
}

// "Ambrel Pro - Quevane": the write of the host's items into the queue
// waits for the queue's lock, told at its first try; nothing is written
// meanwhile and the host keeps its items (done stays false); once the lock
// goes the items are written, once.
TEST_F(QuevaneJobStore, TheHostItemsWriteWaitsForTheQueuesLockToldAtOnceAndGoesAhead) {
  using namespace toldwaits;
  std::string first, second;
  ASSERT_NO_FATAL_FAILURE(writeTwoQueuedItems(&first, &second));
  const std::string lock = std::string(TarkuPISSRenderQueue().getPathToQueueFile()) + ".lock";
  const std::string what = "The move of the After Effects render items into the Quevane queue";
  const std::string saved = testhome::makeTempDir("saved") + "/Film.aep";
  ASSERT_TRUE(testhome::writeFile(saved, "a saved project"));
  auto write = std::make_shared<TarkuQuevaneJobAEGPHelper::QueueWrite>();
  write->savedProject = saved;
  {
    // A host item as the job builds it, without its copy's path yet.
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "Comp", "Host");
    item->Add("DynamicKVP", "Status", "Queued");
    write->items.emplace_back(item);
    write->hostIndexes.push_back(0);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto link = std::make_shared<TarkuQuevaneJobLink>(nullptr);
  quevanetest::LockHolder holder;
  ASSERT_TRUE(holder.take(lock));
  const size_t from = log().size();
  TarkuQuevanePostHostItemsWrite(write, done, link);
  ASSERT_TRUE(journals::waitUntil([&] { return log().find(toldText(what, lock), from) != std::string::npos; }))
      << log().substr(from);
  EXPECT_TRUE(holder.holding());
  storeThreadAnswers();
  EXPECT_FALSE(done->load());
  EXPECT_EQ(std::string::npos, queueFileText().find("Host")) << "nothing is written while the lock is held";
  holder.release();
  ASSERT_TRUE(journals::waitUntil([&] { return done->load(); })) << log().substr(from);
  drain();
  EXPECT_EQ(0, write->err);
  EXPECT_EQ(std::vector<int>{0}, write->moved);
  const std::vector<Row> queued = rows(false);
  ASSERT_EQ(3u, queued.size());
  EXPECT_EQ("Host", queued[2].comp);
  const std::string logged = log().substr(from);
  EXPECT_EQ(1u, storetest::countOf(logged, toldText(what, lock))) << logged;
  EXPECT_EQ(1u, storetest::countOf(logged, aheadText(what))) << logged;
}

// A queue of an earlier release (items without identifiers) in a folder
// whose file system takes no more (a process whose file size limit the
// write passes: the write fails as on a full disk). The pick gives the
// items identifiers and cannot write them: nothing is picked, the file is
// left as it was, and the run ends with what failed (the write of the
// identifiers) and where (the file and the system's reason), never as a
// queue that could not be read.
TEST_F(QuevaneQueueReadInPart, IdentifiersThatCannotBeWrittenAreToldAsTheWriteThatFailed) {
  const size_t logBytes = log().size();
  const size_t room = 256 * 1024;
  {
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    queue.DeleteAllRenderQueueItems();
    ASSERT_EQ(1, queue.Commit());
  }
  // Enough items that the file is larger than the log may grow to.
  for (int round = 0; queueFileText().size() < logBytes + 2 * room && round < 100; ++round) {
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    for (int i = 0; i < 100; ++i) addItem(&queue, "Old", "Queued");
    ASSERT_EQ(1, queue.Commit());
  }
  // The identifiers go: the file as an earlier release wrote it.
  std::string old;
  {
    const std::string text = queueFileText();
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string line = text.substr(at, end - at);
      if (line.find(TARKU_QVQ_KEY_ITEM_UID) == std::string::npos) old += line;
      at = end;
    }
  }
  ASSERT_NE(queueFileText(), old);
  writeQueueFile(old);
  ASSERT_GT(old.size(), logBytes + room);
  // The queue's write begins with its shadow beside it: the file that
  // fails first.
  std::string shadowPath = TarkuPISSRenderQueue().getPathToQueueFile();
  shadowPath.replace(shadowPath.rfind("RQ.txt"), std::string::npos, "ShadowRQ.txt");
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(logBytes + room);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    TarkuQuevaneJob job(false);
    job.gotoNextRQItem();
    TarkuQuevaneStoreThread::drain();
    _exit(job.getCurrentRQItemIndex() == -1 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "nothing is picked";
  EXPECT_EQ(old, queueFileText());
  const std::string logged = log().substr(logBytes);
  EXPECT_NE(std::string::npos,
            logged.find("The Quevane queue was read, but the identifiers Ambrel Pro gives to its items of an earlier "
                        "release could not be written: \"" +
                        shadowPath + "\" could not be written (" + strerror(EFBIG) +
                        "). No item is picked, and the queue is left as it was. The Quevane run ends."))
      << logged;
  EXPECT_EQ(std::string::npos, logged.find("could not be read whole")) << logged;
}
