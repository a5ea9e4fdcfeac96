// The Quevane queue's item records and the job's queue helpers: picking the
// next item, corrupt items, old output files, sequence names, left-over
// finished items, and two processes editing the queue files at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "../store/StoreTestSupport.h"
#include "PlatformUtilities.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneItem.h"
#include "TarkuQuevaneQueue.h"
#include "TarkuQuevaneRecords.h"
#include "VexoIPCEvent.h"
#include "VexoLocalEvents.h"

using storetest::StoreTest;

namespace {

int g_notices = 0;
std::string g_lastNotice;
int countNotice(VexoIPCEvent* event) {
  ++g_notices;
  if (auto* popup = dynamic_cast<VexoGenericPopupEvent*>(event)) g_lastNotice = popup->getToasterInfo().text;
  delete event;
  return 7;
}

TarkuPISSRenderQueueItem* makeItem(const std::string& comp, const char* status,
                                   const std::vector<std::string>& outputs = {}) {
  auto* item = new TarkuPISSRenderQueueItem();
  item->Add("KeyValuePair", "ProjectName", "proj.aep");
  item->Add("KeyValuePair", "Comp", comp.c_str());
  if (status) item->Add("DynamicKVP", "Status", status);
  for (const std::string& path : outputs) {
    auto* module = new TarkuPISSRenderQueueItemOutputModule();
    module->Add("OutputSettings", "OutputModuleName", "Lossless");
    module->Add("OutputSettings", "OutputToPath", path.c_str());
    item->AddNewOutputModule(module);
  }
  if (outputs.empty()) item->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
  return item;
}

std::vector<std::string> comps(bool history) {
  std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory() : new TarkuPISSRenderQueue());
  std::vector<std::string> out;
  if (!queue->StartTransaction()) return out;
  queue->PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList())
    out.push_back(TarkuQVQGetString(item, "KeyValuePair", "Comp"));
  return out;
}

class QuevaneQueueItems : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    g_notices = 0;
    g_lastNotice.clear();
    TarkuQuevaneQueue::setNoticeHandler(countNotice);
    TarkuQuevaneQueue::setExternalItemFactory(nullptr);
  }
  void TearDown() override {
    TarkuQuevaneQueue::setNoticeHandler(nullptr);
    StoreTest::TearDown();
  }

  void writeQueue(const std::vector<TarkuPISSRenderQueueItem*>& items) {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    queue.DeleteAllRenderQueueItems();
    for (auto* item : items) queue.AddNewRenderQueueItem(item);
    ASSERT_EQ(1, queue.Commit());
  }

  // Writes the items as they stand, as a copy, a restore or an older
  // version leaves the file: no commit gives them identifiers of their own.
  void writeAsIs(const std::vector<TarkuPISSRenderQueueItem*>& items, bool history) {
    std::string text;
    for (auto* item : items) {
      item->write(&text);
      delete item;
    }
    std::unique_ptr<TarkuPISSRenderQueue> file(history ? new TarkuPISSRenderQueueHistory()
                                                       : new TarkuPISSRenderQueue());
    ASSERT_TRUE(testhome::writeFile(file->getPathToQueueFile(), text));
  }

  std::string hfs(const std::string& posix) {
    char out[1024] = {0};
    EXPECT_TRUE(PlatformUtilities::PosixToCFM(posix.c_str(), out, sizeof out));
    return out;
  }
};

}  // namespace

TEST_F(QuevaneQueueItems, StringValuesAreStoredSoTheStoreReadsThemBack) {
  struct Case {
    const char* value;
    const char* stored;
  } cases[] = {
      {"plain text", "plain text"},
      {"two\nlines", "two lines"},
      {"tab\there", "tab here"},
      {"  \t leading", "leading"},
      {"", "-"},
      {"   ", "-"},
      {nullptr, "-"},
  };
  for (const Case& c : cases) {
    {
      auto* item = new TarkuPISSRenderQueueItem();
      TarkuQVQAddString(item, "KeyValuePair", "Comp", c.value);
      item->Add("DynamicKVP", "Status", "Queued");
      writeQueue({item});
    }
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    queue.PrepareRenderQueueList();
    TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList();
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(c.stored, TarkuQVQGetString(item, "KeyValuePair", "Comp")) << (c.value ? c.value : "(null)");
    EXPECT_EQ("Queued", TarkuQVQGetStatus(item));
  }
  // A value too long for one store line is cut so that the line fits.
  std::string longValue(3000, 'x');
  std::string stored = TarkuQVQStorableValue("OutputSettings", "OutputToPath", longValue.c_str());
  EXPECT_LE(3 + strlen("OutputSettings string\tOutputToPath ") + stored.size(), 1023u);
  EXPECT_GT(stored.size(), 900u);
  // ... never inside a character.
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "\xc3\xa9";
  stored = TarkuQVQStorableValue("KeyValuePair", "Comp", accents.c_str());
  EXPECT_EQ(0u, stored.size() % 2);
}

TEST_F(QuevaneQueueItems, SettingARecordChangesItOrAddsItOnce) {
  TarkuPISSRenderQueueItem item;
  item.Add("DynamicKVP", "Status", "Queued");
  EXPECT_EQ(1, TarkuQVQSetInt(&item, "DynamicKVP", "PauseFramesCompleted", 10));
  EXPECT_EQ(1, TarkuQVQSetInt(&item, "DynamicKVP", "PauseFramesCompleted", 25));
  EXPECT_EQ(1, TarkuQVQSetString(&item, "DynamicKVP", "Status", "Paused"));
  EXPECT_EQ(1, TarkuQVQSetTimeRecords(&item, 1700000000, 42));
  EXPECT_EQ(1, TarkuQVQSetTimeRecords(&item, 1700000100, 43));
  std::string text;
  item.write(&text);
  EXPECT_EQ(1u, storetest::countOf(text, "PauseFramesCompleted 25"));
  EXPECT_EQ(0u, storetest::countOf(text, "PauseFramesCompleted 10"));
  EXPECT_EQ(1u, storetest::countOf(text, "QVQTimeStarted"));
  EXPECT_EQ(1u, storetest::countOf(text, "QVQTimeDuration 43"));
  EXPECT_EQ(1u, storetest::countOf(text, "Status Paused"));
}

TEST_F(QuevaneQueueItems, RenderSecondsComeFromA64BitClockWithoutPauses) {
  struct Case {
    int64_t now, start, paused;
    int32_t expected;
  } cases[] = {
      {10000, 0, 0, 10},
      {10000, 4000, 2, 4},
      // Ticks beyond 32 bits (a machine up for months) still subtract right.
      {5000000000LL + 90500, 5000000000LL, 30, 60},
      {1000, 5000, 0, 0},  // never negative
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, TarkuQVQRenderSeconds(c.now, c.start, c.paused));
}

// The history's items named by their identifiers, read by streaming:
// found alone, marked and removed, every other item as it was; an item
// without an identifier is named by no reference, and the rewrite gives it
// one of its own.
TEST_F(QuevaneQueueItems, HistoryItemsAreFoundMarkedAndRemovedByTheirIdentifier) {
  auto* a = makeItem("a", "Done", {"/out/a.mov"});
  auto* legacy = makeItem("legacy", "Done");
  auto* b = makeItem("b", "Done");
  const std::string uidA = TarkuQVQAssignItemUID(a), uidB = TarkuQVQAssignItemUID(b);
  writeAsIs({a, legacy, b}, true);
  TarkuPISSRenderQueueHistory history;
  const std::string before = testhome::readFile(history.getPathToQueueFile());
  struct Case {
    TarkuQVQItemRef ref;
    const char* comp;  // null: none named
    int listId;
    TarkuQVQRefOutcome outcome;
  } cases[] = {{{uidA, 3}, "a", 1, kQVQRefFound},      {{uidB, 1}, "b", 3, kQVQRefFound},
               {{"", 2}, nullptr, -1, kQVQRefUnnamed}, {{"", -1}, nullptr, -1, kQVQRefUnnamed},
               {{"gone", 2}, nullptr, -1, kQVQRefGone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref.uid + "/" + std::to_string(c.ref.listId));
    std::unique_ptr<TarkuPISSRenderQueueItem> found;
    int listId = 0;
    TarkuQVQRefOutcome met = kQVQRefFound;
    EXPECT_EQ(1, TarkuQVQFindHistoryItem(&history, c.ref, &found, &listId, &met));
    EXPECT_EQ(c.listId, listId);
    EXPECT_EQ(c.outcome, met);
    EXPECT_EQ(c.comp ? c.comp : "", found ? TarkuQVQGetString(found.get(), "KeyValuePair", "Comp") : "");
  }
  std::unique_ptr<TarkuPISSRenderQueueItem> found;
  int listId = 0;
  ASSERT_EQ(1, TarkuQVQFindHistoryItem(&history, {uidA, 1}, &found, &listId));
  EXPECT_EQ(1, found->NumberOfOutputModulesInList()) << "found whole";

  bool named = true;
  ASSERT_EQ(1, TarkuQVQSetHistoryInt(&history, {"", 2}, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_UPDATED_IN_AE, 1,
                                     &named));
  EXPECT_FALSE(named);
  EXPECT_EQ(before, testhome::readFile(history.getPathToQueueFile())) << "nothing named: nothing written";
  ASSERT_EQ(1, TarkuQVQSetHistoryInt(&history, {"gone", 1}, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_UPDATED_IN_AE,
                                     1, &named));
  EXPECT_FALSE(named);
  EXPECT_EQ(1, history.identitiesGiven()) << "the rewrite gave the item without one its own";
  EXPECT_EQ(std::string::npos, testhome::readFile(history.getPathToQueueFile()).find("UpdatedInAE"));

  int removed = 0;
  std::vector<TarkuQVQRefOutcome> outcomes;
  ASSERT_EQ(1, TarkuQVQRemoveHistoryItems(&history, {{uidB, 1}, {"", 2}}, &removed, nullptr, nullptr, nullptr,
                                          &outcomes));
  EXPECT_EQ(1, removed);
  EXPECT_EQ((std::vector<TarkuQVQRefOutcome>{kQVQRefFound, kQVQRefUnnamed}), outcomes);
  std::vector<std::string> uids;
  ASSERT_EQ(1, history.ReadEachItem([&](TarkuPISSRenderQueueItem& item, int) { uids.push_back(TarkuQVQItemUID(&item)); }));
  ASSERT_EQ(2u, uids.size());
  EXPECT_EQ(uidA, uids[0]);
  EXPECT_EQ(32u, uids[1].size());
  EXPECT_NE(uidA, uids[1]);
}

// An item is named by its identifier alone, wherever it stands now; an
// item that had none when its row was read is named by no reference.
TEST_F(QuevaneQueueItems, ItemsAreFoundByTheirIdentifierAfterOthersMoved) {
  auto* a = makeItem("a", "Done");
  auto* b = makeItem("b", "Done");
  auto* legacy = makeItem("legacy", "Done");
  const std::string uidA = TarkuQVQAssignItemUID(a);
  const std::string uidB = TarkuQVQAssignItemUID(b);
  EXPECT_EQ(uidA, TarkuQVQAssignItemUID(a)) << "assigned once";
  EXPECT_EQ(32u, uidA.size());
  EXPECT_NE(uidA, uidB);
  writeAsIs({a, b, legacy}, false);
  // A list read of it: the item without an identifier has a row that names
  // no item.
  {
    TarkuPISSRenderQueue queue;
    queue.identifyEveryItem();
    ASSERT_EQ(1, queue.StartTransaction());
    queue.CloseFileIfOpen();
    queue.PrepareRenderQueueList();
    std::vector<std::string> refs;
    for (int place = 1; TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList(); ++place)
      refs.push_back(TarkuQVQRowRef(item, place).uid);
    EXPECT_EQ((std::vector<std::string>{uidA, uidB, ""}), refs);
  }

  // Someone removes the first item after the list was read, as Quevane
  // does: every item without an identifier is given one.
  {
    TarkuPISSRenderQueue queue;
    queue.identifyEveryItem();
    ASSERT_EQ(1, queue.StartTransaction());
    queue.DeleteRenderQueueItem(1);
    ASSERT_EQ(1, queue.Commit());
  }
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  int listId = 0;
  TarkuPISSRenderQueueItem* found = TarkuQVQFindItem(&queue, {uidB, 2}, &listId);
  ASSERT_NE(nullptr, found);
  EXPECT_EQ("b", TarkuQVQGetString(found, "KeyValuePair", "Comp"));
  EXPECT_EQ(1, listId);
  EXPECT_EQ(nullptr, TarkuQVQFindItem(&queue, {uidA, 1}, &listId)) << "a gone item is never replaced by a position";
  EXPECT_EQ(-1, listId);
  TarkuQVQRefOutcome met = kQVQRefFound;
  EXPECT_EQ(nullptr, TarkuQVQFindItem(&queue, {"", 2}, &listId, &met)) << "a place names nothing";
  EXPECT_EQ(kQVQRefUnnamed, met);
  // Quevane's commit gave the item without an identifier its own, for good.
  queue.PrepareRenderQueueList();
  queue.GetNextRenderQueueItemInList();
  TarkuPISSRenderQueueItem* former = queue.GetNextRenderQueueItemInList();
  ASSERT_NE(nullptr, former);
  EXPECT_FALSE(former->identityGiven());
  EXPECT_EQ(32u, TarkuQVQItemUID(former).size());
  EXPECT_EQ("legacy", TarkuQVQGetString(TarkuQVQFindItem(&queue, TarkuQVQRowRef(former, 2), &listId), "KeyValuePair",
                                        "Comp"));
}

TEST_F(QuevaneQueueItems, TheFirstQueuedHostItemIsPickedAndKeptOneCallLonger) {
  writeQueue({makeItem("done", "Done"), makeItem("paused", "Paused"), makeItem("queued", "Queued"),
              makeItem("external", "QueuedExternalRender")});
  TarkuQuevaneQueue queue;
  bool first = false;
  TarkuQuevaneItem* item = queue.getNextBackgroundItem(&first);
  ASSERT_NE(nullptr, item);
  EXPECT_TRUE(first);
  EXPECT_EQ(2, item->m_queuePosition);
  EXPECT_EQ("Queued", item->m_status);

  TarkuQuevaneItem* again = queue.getNextBackgroundItem(&first);
  ASSERT_NE(nullptr, again);
  EXPECT_FALSE(first);
  EXPECT_NE(item, again);
  EXPECT_EQ(item, queue.getPreviousItem());
  EXPECT_EQ(2, again->m_queuePosition);
  EXPECT_EQ(0, g_notices);

  // The kick-off moves the finished item only.
  EXPECT_EQ(1, TarkuQuevaneQueue::moveLeftOverHistoryItemSludge());
  EXPECT_EQ((std::vector<std::string>{"paused", "queued", "external"}), comps(false));
  EXPECT_EQ((std::vector<std::string>{"done"}), comps(true));
}

TEST_F(QuevaneQueueItems, ExternalItemsComeFromTheirFactory) {
  writeQueue({makeItem("external", "QueuedExternalRender"), makeItem("queued", "Queued")});
  TarkuQuevaneQueue queue;
  bool first = false;
  // Without external renderer support the external item is passed over.
  TarkuQuevaneItem* item = queue.getNextBackgroundItem(&first);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(1, item->m_queuePosition);

  struct External : TarkuQuevaneItem {
    explicit External(int position) { m_queuePosition = position; m_status = "QueuedExternalRender"; }
  };
  TarkuQuevaneQueue::setExternalItemFactory(
      [](TarkuPISSRenderQueueItem*, int position) -> TarkuQuevaneItem* { return new External(position); });
  item = queue.getNextBackgroundItem(&first);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(0, item->m_queuePosition);
  EXPECT_EQ("QueuedExternalRender", item->m_status);
}

TEST_F(QuevaneQueueItems, ACorruptItemIsRemovedOnceWithOneNotice) {
  writeQueue({makeItem("broken", nullptr), makeItem("queued", "Queued")});
  TarkuQuevaneQueue queue;
  bool first = false;
  TarkuQuevaneItem* item = queue.getNextBackgroundItem(&first);
  ASSERT_NE(nullptr, item);
  EXPECT_TRUE(first);
  EXPECT_EQ(0, item->m_queuePosition);
  EXPECT_EQ(1, g_notices);
  EXPECT_EQ("Ambrel Pro has detected and removed an invalid render queue item", g_lastNotice);
  EXPECT_EQ((std::vector<std::string>{"queued"}), comps(false));
}

TEST_F(QuevaneQueueItems, TheItemReadsEveryRecordTheJobNeeds) {
  auto* stored = new TarkuPISSRenderQueueItem();
  stored->Add("KeyValuePair", "OriginalProjectPath", "Macintosh HD:Users:me:proj.aep");
  stored->Add("KeyValuePair", "TarkuProjectPath", "/store/RQProjects/APro2QVQProject_3.aep");
  stored->Add("KeyValuePair", "StartFrameVal", 8);
  stored->Add("KeyValuePair", "EndFrameVal", 20);
  stored->Add("KeyValuePair", "CompFrameRate", "29.970030");
  stored->Add("KeyValuePair", "LayerOffset", "1.500000");
  stored->Add("KeyValuePair", "OutputFrameRate", "23.976000");
  stored->Add("KeyValuePair", "ImportPulldown", "3");
  stored->Add("KeyValuePair", "XScale", 2);
  stored->Add("KeyValuePair", "YScale", 2);
  stored->Add("KeyValuePair", "Field", 1);
  stored->Add("KeyValuePair", "SEFCompatible", 1);
  stored->Add("KeyValuePair", "TCBoundsSize", 2);
  stored->Add("KeyValuePair", "SkipExistingFiles", "On");
  stored->Add("DynamicKVP", "Status", "Queued");
  stored->Add("DynamicKVP", "AERQItem", 4);
  for (const char* path : {"Macintosh HD:out:a_[####].png", "Macintosh HD:out:b.mov"}) {
    auto* module = new TarkuPISSRenderQueueItemOutputModule();
    module->Add("OutputSettings", "OutputToPath", path);
    stored->AddNewOutputModule(module);
  }
  const std::string uid = TarkuQVQAssignItemUID(stored);
  TarkuQuevaneItem item(stored, 5);
  EXPECT_TRUE(item.m_complete);
  EXPECT_EQ(8, item.m_startFrame);
  EXPECT_EQ(20, item.m_endFrame);
  EXPECT_EQ(4, item.m_aeRQItemIndex);
  EXPECT_EQ(5, item.m_queuePosition);
  EXPECT_DOUBLE_EQ(29.97003, item.m_compFrameRate);
  EXPECT_DOUBLE_EQ(1.5, item.m_layerOffset);
  EXPECT_DOUBLE_EQ(23.976, item.m_outputFrameRate);
  EXPECT_EQ(3, item.m_pulldownPhase);
  EXPECT_EQ(2, item.m_xScale);
  EXPECT_EQ(1, item.m_fieldOrder);
  EXPECT_EQ(1, item.m_sequenceFlag);
  EXPECT_EQ(2, item.m_tightlyCoupledRanges);
  EXPECT_TRUE(item.m_skipExistingFiles);
  EXPECT_EQ(0, item.m_projectFrameOffset) << "a missing offset reads as 0";
  EXPECT_EQ((std::vector<std::string>{"Macintosh HD:out:a_[####].png", "Macintosh HD:out:b.mov"}), item.m_outputPaths);
  EXPECT_EQ(uid, item.m_uid);

  stored->Add("KeyValuePair", "ProjectFrameOffset", "00000100");
  TarkuQuevaneItem withOffset(stored, 0);
  EXPECT_EQ(100, withOffset.m_projectFrameOffset);
  EXPECT_EQ(0, withOffset.m_displayStartFrames) << "a missing display start reads as 0";
  stored->Add("KeyValuePair", "DisplayStartFrames", 250);
  TarkuQuevaneItem withDisplayStart(stored, 0);
  EXPECT_EQ(250, withDisplayStart.m_displayStartFrames);

  TarkuPISSRenderQueueItem sparse;
  sparse.Add("DynamicKVP", "Status", "Queued");
  TarkuQuevaneItem incomplete(&sparse, 0);
  EXPECT_FALSE(incomplete.m_complete);
  EXPECT_EQ(0, incomplete.m_startFrame);
  delete stored;
}

TEST_F(QuevaneQueueItems, SequenceNamesArePrefixPaddedNumberAndSuffix) {
  struct Case {
    const char* path;
    int ok;
    const char* format;
  } cases[] = {
      {"/a/b/frame[#].exr", 1, "/a/b/frame%01d.exr"},
      {"/out/shot_[#####].tif", 1, "/out/shot_%05d.tif"},
      {"/a/b/movie.mov", 0, ""},
      {"/a/]b[#].png", 1, "/a/]b%01d.png"},  // the field is the first "[" and the "]" after it
      {"/a/b]no-open.png", 0, ""},
      {"/100%/s_%s[##]%n.png", 1, "/100%%/s_%%s%02d%%n.png"},
  };
  TarkuQuevaneQueue queue;
  for (const Case& c : cases) {
    char format[1024] = {0};
    EXPECT_EQ(c.ok, queue.generateSeqFileFormatString(c.path, format)) << c.path;
    if (c.ok) {
      EXPECT_STREQ(c.format, format) << c.path;
    }
  }
  EXPECT_EQ("/100%/s_%s07%n.png", TarkuSequenceFileName("/100%/s_%s", 2, 7, "%n.png"));
  EXPECT_EQ("f12345.png", TarkuSequenceFileName("f", 3, 12345, ".png"));
  EXPECT_EQ("f-01.png", TarkuSequenceFileName("f", 3, -1, ".png"));
}

TEST_F(QuevaneQueueItems, OldOutputFilesAreDeletedBeforeARender) {
  const std::string out = dir + "/renders%d";
  for (int n = 7; n <= 11; ++n) storetest::makeFile(out + "/shot_" + std::string(n < 10 ? "00" : "0") + std::to_string(n) + ".png", 1);
  storetest::makeFile(out + "/movie.png", 1);
  storetest::makeFile(out + "/clip.mov", 1);
  auto* stored = makeItem("c", "Queued", {hfs(out + "/shot_[###].png"), hfs(out + "/movie.png"), hfs(out + "/clip.mov")});
  stored->Add("KeyValuePair", "StartFrameVal", 8);
  stored->Add("KeyValuePair", "EndFrameVal", 10);
  TarkuQuevaneItem item(stored, 0);
  delete stored;
  TarkuQuevaneQueue queue;
  queue.deleteOutputFiles(&item);
  EXPECT_TRUE(storetest::exists(out + "/shot_007.png"));
  for (const char* gone : {"/shot_008.png", "/shot_009.png", "/shot_010.png"})
    EXPECT_FALSE(storetest::exists(out + gone)) << gone;
  EXPECT_TRUE(storetest::exists(out + "/shot_011.png"));
  EXPECT_TRUE(storetest::exists(out + "/movie.png")) << "unsafe to skip but without a frame field";
  EXPECT_FALSE(storetest::exists(out + "/clip.mov"));
  EXPECT_NE(std::string::npos, log().find("Unable to generate a format string for deleting output files."));

  storetest::makeFile(out + "/clip.mov", 1);
  queue.REALLYdeleteOutputFiles(&item);
  EXPECT_FALSE(storetest::exists(out + "/clip.mov"));
  EXPECT_FALSE(storetest::exists(out + "/movie.png"));
  EXPECT_TRUE(storetest::exists(out + "/shot_007.png")) << "sequences are left";
  EXPECT_NE(std::string::npos, log().find("Sequence output for OM[0]. Not deleting for performance reasons."));
}

// The old files deleted before a render are exactly those the host will
// write: numbered by the frame's place in the composition (the item's
// frames count from the display start) from the project's starting frame,
// or from a module's start number.
TEST_F(QuevaneQueueItems, OldSequenceFilesDeletedAreThoseTheHostWillWrite) {
  struct Case {
    const char* what;
    int displayStart;  // -1: no record, as an earlier build wrote the item
    const char* projectOffset;
    bool known;
    std::vector<VexoSequenceNumbering> numbering;
    int aFirst, aLast, bFirst, bLast;  // deleted files; first > last: none
  };
  VexoSequenceNumbering byFrame, seven;
  seven.fromStartNumber = true;
  seven.startNumber = 7;
  const Case cases[] = {
      {"frames as they are", 0, "00000000", true, {}, 10, 33, 10, 33},
      {"a project numbered from 1, module b from start number 7", 0, "00000001", true, {byFrame, seven}, 11, 34, 7,
       30},
      {"a display start of 10, numbered from 1", 10, "00000001", true, {byFrame, seven}, 1, 24, 7, 30},
      {"an item written without the display start", -1, "00000001", true, {}, 11, 34, 11, 34},
      {"numbering not known", 10, "00000001", false, {}, 1, 0, 1, 0},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir + "/numbered" + std::to_string(round++);
    auto name = [&](const char* prefix, int n) {
      char file[32];
      snprintf(file, sizeof file, "/%s_%05d.tif", prefix, n);
      return out + file;
    };
    for (int n = 0; n <= 40; ++n) {
      storetest::makeFile(name("a", n), 1);
      storetest::makeFile(name("b", n), 1);
    }
    auto* stored = makeItem("c", "Queued", {hfs(out + "/a_[#####].tif"), hfs(out + "/b_[#####].tif")});
    stored->Add("KeyValuePair", "StartFrameVal", 10);
    stored->Add("KeyValuePair", "EndFrameVal", 33);
    stored->Add("KeyValuePair", "ProjectFrameOffset", c.projectOffset);
    if (c.displayStart >= 0) stored->Add("KeyValuePair", "DisplayStartFrames", c.displayStart);
    TarkuQuevaneItem item(stored, 0);
    delete stored;
    EXPECT_EQ(c.displayStart < 0 ? 0 : c.displayStart, item.m_displayStartFrames);
    item.m_outputNumbering = c.numbering;
    item.m_outputNumberingKnown = c.known;
    TarkuQuevaneQueue queue;
    queue.deleteOutputFiles(&item);
    for (int n = 0; n <= 40; ++n) {
      EXPECT_EQ(n >= c.aFirst && n <= c.aLast, !storetest::exists(name("a", n))) << name("a", n);
      EXPECT_EQ(n >= c.bFirst && n <= c.bLast, !storetest::exists(name("b", n))) << name("b", n);
    }
  }
}

TEST_F(QuevaneQueueItems, LeftOverFinishedItemsMoveInFileOrder) {
  writeQueue({makeItem("d1", "Done"), makeItem("q", "Queued"), makeItem("e", "Error"), makeItem("nostatus", nullptr),
              makeItem("u", "UserStopped"), makeItem("odd", "done")});
  EXPECT_EQ(1, TarkuQuevaneQueue::moveLeftOverHistoryItemSludge());
  EXPECT_EQ((std::vector<std::string>{"q", "nostatus", "odd"}), comps(false));
  EXPECT_EQ((std::vector<std::string>{"d1", "e", "u"}), comps(true));
  EXPECT_EQ(3u, storetest::countOf(log(), "moving history item."));
}

// A second process adds items to "RQ.txt" while this one moves finished
// items to the history: every item ends up exactly once in one of the files.
TEST_F(QuevaneQueueItems, TwoProcessesEditingTheQueueFilesLoseNoItem) {
  const int kItems = 40;
  cleanupVexoLogging();  // the child must not share this process's log lock
  pid_t child = fork();
  if (child == 0) {
    for (int i = 0; i < kItems; ++i) {
      TarkuPISSRenderQueue queue;
      if (!queue.StartTransaction()) _exit(10);
      auto* item = makeItem("w" + std::to_string(i), i % 2 ? "Queued" : "Done");
      TarkuQVQAssignItemUID(item);
      queue.AddNewRenderQueueItem(item);
      if (!queue.Commit()) _exit(11);
    }
    _exit(0);
  }
  int status = 0;
  const int64_t until = PlatformUtilities::getTickValue() + 60000;
  for (;;) {
    if (PlatformUtilities::getTickValue() > until) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the writer did not finish";
    }
    EXPECT_EQ(1, TarkuQuevaneQueue::moveLeftOverHistoryItemSludge());
    TarkuQuevaneQueue picker;
    bool first = false;
    picker.getNextBackgroundItem(&first);
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(1, TarkuQuevaneQueue::moveLeftOverHistoryItemSludge());
  std::vector<std::string> queued = comps(false), history = comps(true);
  std::multiset<std::string> all(queued.begin(), queued.end());
  all.insert(history.begin(), history.end());
  EXPECT_EQ(static_cast<size_t>(kItems), all.size());
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(1u, all.count("w" + std::to_string(i))) << i;
  EXPECT_EQ(static_cast<size_t>(kItems / 2), history.size());
  EXPECT_EQ(0, g_notices);
}

namespace {

TarkuPISSRenderQueueItem* makeItemWithUid(const std::string& comp, const char* status, const std::string& uid) {
  TarkuPISSRenderQueueItem* item = makeItem(comp, status);
  item->Add("KeyValuePair", "QVQItemUID", uid.c_str());
  return item;
}

}  // namespace

// Two items ("A" and "C") share the identifier X (a copied or restored
// item). The first in file order keeps it; the later one gets its own at
// the first write that sees it, and until then its row names no item. A
// reference by X names A alone, in the queue and the history, however the
// items moved; a mark names A alone, and a refused mark writes nothing.
TEST_F(QuevaneQueueItems, ARepeatedIdentifierStaysWithTheFirstItemAndTheLaterOneGetsItsOwn) {
  struct Case {
    TarkuQVQItemRef ref;
    const char* comp;  // the item named; null: none
    int place;
    TarkuQVQRefOutcome outcome;
  } cases[] = {
      {{"X", 3}, "A", 1, kQVQRefFound},     {{"X", 1}, "A", 1, kQVQRefFound},
      {{"X", -1}, "A", 1, kQVQRefFound},    {{"b", 3}, "B", 2, kQVQRefFound},
      {{"gone", 1}, nullptr, -1, kQVQRefGone}, {{"", 3}, nullptr, -1, kQVQRefUnnamed},
  };
  auto items = [](const char* status) {
    return std::vector<TarkuPISSRenderQueueItem*>{makeItemWithUid("A", status, "X"),
                                                  makeItemWithUid("B", status, "b"),
                                                  makeItemWithUid("C", status, "X")};
  };
  // The queue, loaded (the history empty: its items are not the queue's).
  writeAsIs(items("Queued"), false);
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    queue.CloseFileIfOpen();
    queue.PrepareRenderQueueList();
    std::vector<std::string> rows;
    for (int place = 1; TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList(); ++place)
      rows.push_back(TarkuQVQRowRef(item, place).uid);
    EXPECT_EQ((std::vector<std::string>{"X", "b", ""}), rows) << "the later copy's row names no item";
    EXPECT_EQ(1, queue.identitiesGiven());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("queue " + c.ref.uid + "@" + std::to_string(c.ref.listId));
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    int listId = 0;
    TarkuQVQRefOutcome met = kQVQRefFound;
    TarkuPISSRenderQueueItem* found = TarkuQVQFindItem(&queue, c.ref, &listId, &met);
    EXPECT_EQ(c.comp ? c.comp : "", found ? TarkuQVQGetString(found, "KeyValuePair", "Comp") : "");
    EXPECT_EQ(c.place, listId);
    EXPECT_EQ(c.outcome, met);
    if (c.outcome != kQVQRefFound) {
      EXPECT_FALSE(TarkuQVQRefRefusal(met, "C", "RQ.txt").empty());
    }
    queue.CloseFileIfOpen();
  }
  // The first write that sees the repeat gives C its own, for good.
  std::string uidC;
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    ASSERT_EQ(1, queue.Commit());
    std::vector<std::string> uids;
    ASSERT_EQ(1, queue.StartTransaction());
    queue.CloseFileIfOpen();
    EXPECT_EQ(0, queue.identitiesGiven());
    queue.PrepareRenderQueueList();
    while (TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList()) uids.push_back(TarkuQVQItemUID(item));
    ASSERT_EQ(3u, uids.size());
    EXPECT_EQ("X", uids[0]);
    uidC = uids[2];
    EXPECT_EQ(32u, uidC.size());
  }
  EXPECT_NE(std::string::npos, log().find("carried the identifier X of an item before it; it is given its own, " + uidC))
      << log();

  writeAsIs({}, false);
  const std::string historyPath = TarkuPISSRenderQueueHistory().getPathToQueueFile();
  for (const Case& c : cases) {
    SCOPED_TRACE("history " + c.ref.uid + "@" + std::to_string(c.ref.listId));
    writeAsIs(items("Done"), true);
    const std::string expected = c.comp ? c.comp : "";
    // The history, read up to the item (Send to AE's row read).
    TarkuPISSRenderQueueHistory history;
    std::unique_ptr<TarkuPISSRenderQueueItem> found;
    int listId = 0;
    TarkuQVQRefOutcome met = kQVQRefFound;
    ASSERT_EQ(1, TarkuQVQFindHistoryItem(&history, c.ref, &found, &listId, &met));
    EXPECT_EQ(expected, found ? TarkuQVQGetString(found.get(), "KeyValuePair", "Comp") : "");
    EXPECT_EQ(c.place, listId);
    EXPECT_EQ(c.outcome, met);
    // Send to AE's mark: one item or none, and the rewrite leaves no repeat.
    const std::string before = testhome::readFile(historyPath);
    bool named = false;
    met = kQVQRefFound;
    ASSERT_EQ(1, TarkuQVQSetHistoryInt(&history, c.ref, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_UPDATED_IN_AE, 1,
                                       &named, &met));
    EXPECT_EQ(c.comp != nullptr, named);
    EXPECT_EQ(c.outcome, met);
    std::vector<std::string> marked;
    std::set<std::string> uids;
    ASSERT_EQ(1, history.ReadEachItem([&](TarkuPISSRenderQueueItem& item, int) {
      int mark = 0;
      uids.insert(TarkuQVQItemUID(&item));
      if (item.GetItem(&mark, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_UPDATED_IN_AE) && mark == 1)
        marked.push_back(TarkuQVQGetString(&item, "KeyValuePair", "Comp"));
    }));
    EXPECT_EQ(c.comp ? std::vector<std::string>{c.comp} : std::vector<std::string>{}, marked);
    if (c.outcome == kQVQRefUnnamed) {
      EXPECT_EQ(before, testhome::readFile(historyPath)) << "nothing named: nothing written";
    } else {
      EXPECT_EQ(3u, uids.size()) << "the rewrite gave C its own";
    }
  }
}

// The job's pick gives the item it picks an identifier of its own before
// it chooses, and writes it: of two queued items sharing an identifier,
// the later one picked carries its own from its pick on, and its records
// and its move name it alone.
TEST_F(QuevaneQueueItems, ThePickGivesAnItemWithARepeatedIdentifierItsOwnBeforeItChooses) {
  writeAsIs({makeItemWithUid("A", "Paused", "X"), makeItemWithUid("B", "Error", "b"),
             makeItemWithUid("C", "Queued", "X")},
            false);
  TarkuQuevaneQueue picker;
  TarkuQuevaneItem* picked = picker.getNextBackgroundItem(nullptr);
  ASSERT_NE(nullptr, picked);
  ASSERT_EQ(2, picked->m_queuePosition);
  ASSERT_EQ(32u, picked->m_uid.size());
  {
    TarkuPISSRenderQueue queue;
    const std::string text = testhome::readFile(queue.getPathToQueueFile());
    EXPECT_EQ(1u, storetest::countOf(text, "QVQItemUID " + picked->m_uid + "\n")) << "written at the pick";
    EXPECT_EQ(1u, storetest::countOf(text, "QVQItemUID X\n"));
  }
  TarkuQVQMove move;
  move.ref = {picked->m_uid, picked->m_queuePosition + 1};
  move.change = [](TarkuPISSRenderQueueItem* item) {
    TarkuQVQSetString(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS, TARKU_QVQ_STATUS_DONE);
  };
  ASSERT_EQ(kQVQWritten, TarkuQVQMoveToHistory(&move));
  EXPECT_FALSE(move.gone);
  TarkuPISSRenderQueue queue;
  const std::string text = testhome::readFile(queue.getPathToQueueFile());
  EXPECT_EQ(1u, storetest::countOf(text, "Comp A\n"));
  EXPECT_EQ(1u, storetest::countOf(text, "Status Paused\n"));
  EXPECT_EQ(0u, storetest::countOf(text, "Comp C\n"));
  EXPECT_EQ((std::vector<std::string>{"C"}), comps(true));
}

// A stray "{" among an item's own records (right after its "{", between
// them, or a block written around them by an earlier reader): the next
// run picks the item by its status, unremoved and untold, the left-over
// move's commit writes its records back as its own, and its move to the
// history carries its identifier and its end.
TEST_F(QuevaneQueueItems, AnItemWithAStrayBraceAmongItsRecordsIsPickedAndMovedWhole) {
  const std::string comp = "\tKeyValuePair string\tComp A\n", uid = "\tKeyValuePair string\tQVQItemUID u-a\n",
                    status = "\tDynamicKVP string\tStatus Queued\n",
                    modules = "\t{\n\t\t{\n\t\t\tOutputSettings string\tOutputToPath /out/a.mov\n\t\t}\n"
                              "\t\t{\n\t\t\tOutputSettings string\tOutputToPath /out/a_[#####].png\n\t\t}\n\t}\n}\n";
  const struct Case {
    const char* what;
    std::string item;
  } cases[] = {
      {"right after the item's '{'", "{\n\t{\n" + comp + uid + status + modules},
      {"between its records", "{\n" + comp + "\t{\n" + uid + status + modules},
      {"its records inside its module block", "{\n\t{\n" + comp + uid + status + modules.substr(3)},
  };
  const std::string done = "{\n\tKeyValuePair string\tComp D\n\tKeyValuePair string\tQVQItemUID u-d\n"
                           "\tDynamicKVP string\tStatus Done\n\t{\n\t\t{\n\t\t}\n\t}\n}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_notices = 0;
    TarkuPISSRenderQueue probe;
    const std::string queuePath = probe.getPathToQueueFile();
    std::string historyPath = queuePath;
    historyPath.replace(historyPath.rfind(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_HISTORY_FILE);
    unlink(historyPath.c_str());
    ASSERT_TRUE(testhome::writeFile(queuePath, done + c.item));

    // The next run: the item is picked by its status, nothing removed.
    TarkuQuevaneQueue picker;
    TarkuQuevaneItem* picked = picker.getNextBackgroundItem(nullptr);
    ASSERT_NE(nullptr, picked);
    EXPECT_EQ(1, picked->m_queuePosition);
    EXPECT_EQ("Queued", picked->m_status);
    EXPECT_EQ("u-a", picked->m_uid);
    EXPECT_EQ(2u, picked->m_outputPaths.size());
    EXPECT_EQ(0, g_notices) << g_lastNotice;

    // The kick-off's move of the finished item commits the queue: the
    // item's records are written as its own.
    EXPECT_EQ(1, TarkuQuevaneQueue::moveLeftOverHistoryItemSludge());
    EXPECT_EQ((std::vector<std::string>{"A"}), comps(false));
    EXPECT_EQ((std::vector<std::string>{"D"}), comps(true));
    const std::string written = testhome::readFile(queuePath);
    EXPECT_EQ("{\n" + comp + uid + status + modules, written);

    // Its own move to the history, named by its identifier.
    TarkuQVQMove move;
    move.ref = {"u-a", 1};
    move.change = [](TarkuPISSRenderQueueItem* item) {
      TarkuQVQSetString(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS, TARKU_QVQ_STATUS_DONE);
    };
    ASSERT_EQ(kQVQWritten, TarkuQVQMoveToHistory(&move)) << move.why;
    EXPECT_FALSE(move.gone);
    EXPECT_TRUE(comps(false).empty());
    // Its last step leaves the appended copy out of the queue as its own
    // work: no warning of a move an earlier run left half done.
    EXPECT_NE(std::string::npos, log().find("was appended to the history at byte")) << log();
    EXPECT_EQ(std::string::npos, log().find("a move to the history ended before the queue was written")) << log();
    TarkuPISSRenderQueueHistory history;
    ASSERT_EQ(1, history.StartTransaction());
    history.PrepareRenderQueueList();
    history.GetNextRenderQueueItemInList();
    TarkuPISSRenderQueueItem* moved = history.GetNextRenderQueueItemInList();
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ("u-a", TarkuQVQItemUID(moved));
    EXPECT_EQ("Done", TarkuQVQGetStatus(moved));
    EXPECT_EQ(2, moved->NumberOfOutputModulesInList());
    history.CloseFileIfOpen();
  }
}

// What Quevane's alert for a history it cannot read says a move does: a
// finished item is added to the history's end when the file ends with a
// whole item (though a list cannot read it), and stays in the queue when
// it does not.
TEST_F(QuevaneQueueItems, AMoveIntoAHistoryNoListCanReadAppendsOnlyAfterAWholeItem) {
  TarkuPISSRenderQueue probe;
  const std::string queuePath = probe.getPathToQueueFile();
  std::string historyPath = queuePath;
  historyPath.replace(historyPath.rfind(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_HISTORY_FILE);
  const std::string whole = "{\n\tKeyValuePair string\tComp H\n\n\t{\n\t}\n}\n";  // a blank line inside
  const struct Case {
    const char* what;
    std::string history;
    bool appended;
  } cases[] = {
      {"a blank line inside its item", whole, true},
      {"the file ending inside its item", whole + "{\n\tKeyValuePair string\tComp Cut\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* done = makeItem("D", "Done", {"/out/d.mov"});
    TarkuQVQAssignItemUID(done);
    const std::string uid = TarkuQVQItemUID(done);
    writeQueue({done});
    const std::string queued = testhome::readFile(queuePath);
    ASSERT_TRUE(testhome::writeFile(historyPath, c.history));
    TarkuPISSRenderQueueHistory list;
    EXPECT_EQ(0, list.ReadEachItem([](TarkuPISSRenderQueueItem&, int) {}));
    EXPECT_FALSE(list.refusal().empty());

    TarkuQVQMove move;
    move.ref = {uid, 1};
    const TarkuQVQStoreOutcome outcome = TarkuQVQMoveToHistory(&move);
    if (c.appended) {
      EXPECT_EQ(kQVQWritten, outcome) << move.why;
      EXPECT_EQ(c.history + queued, testhome::readFile(historyPath));
      EXPECT_TRUE(comps(false).empty());
    } else {
      EXPECT_EQ(kQVQNotWritten, outcome);
      EXPECT_NE(std::string::npos, move.why.find(historyPath)) << move.why;
      EXPECT_EQ(c.history, testhome::readFile(historyPath));
      EXPECT_EQ((std::vector<std::string>{"D"}), comps(false));
    }
  }
}
