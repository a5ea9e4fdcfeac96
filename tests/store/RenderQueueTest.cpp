// The Quevane queue files: grammar, transactions, ids, the history and the
// counter of project copies.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"

using storetest::StoreTest;

namespace {

// Builds an item of seven records and two output modules, in an order the tests lean on: the
// golden file holds it, and the record walk expects AERQItem as the sixth record and
// QVQTimeStarted as the last. The item is the caller's until a queue accepts it.
TarkuPISSRenderQueueItem* firstItem() {
  auto* item = new TarkuPISSRenderQueueItem();
  item->Add("KeyValuePair", "ProjectName", "Spot.aep");
  item->Add("KeyValuePair", "Comp", "Main Comp");
  // Numbers go in as integers, not as texts: the record's type is written to the file and counts
  // when items are compared.
  item->Add("KeyValuePair", "StartFrameVal", 0);
  item->Add("KeyValuePair", "EndFrameVal", 99);
  item->Add("DynamicKVP", "Status", "Queued");
  item->Add("DynamicKVP", "AERQItem", 1);
  item->Add("DynamicKVP", "QVQTimeStarted", -1);
  auto* movie = new TarkuPISSRenderQueueItemOutputModule();
  movie->Add("OutputSettings", "OutputModuleName", "Lossless");
  movie->Add("OutputSettings", "OutputToPath", "/Out/Main Comp.mov");
  item->AddNewOutputModule(movie);
  auto* frames = new TarkuPISSRenderQueueItemOutputModule();
  frames->Add("OutputSettings", "OutputModuleName", "PNG Sequence");
  frames->Add("OutputSettings", "OutputToPath", "/Out/Main_[#####].png");
  // The order of the modules matters too: the golden test steps over the first one to read the
  // path of this one.
  item->AddNewOutputModule(frames);
  return item;
}

// The second item of the golden queue, with one module that has a name but no path. It stays
// behind when the first item moves to the history.
TarkuPISSRenderQueueItem* externalItem() {
  auto* item = new TarkuPISSRenderQueueItem();
  item->Add("KeyValuePair", "ProjectTypeER", "LightWave");
  // A text record with a null value: the golden file holds what a commit writes for it.
  item->Add("KeyValuePair", "CmdLineArgs", static_cast<const char*>(nullptr));
  item->Add("DynamicKVP", "Status", "QueuedExternalRender");
  auto* module = new TarkuPISSRenderQueueItemOutputModule();
  module->Add("OutputSettings", "OutputModuleName", "Ext. render");
  item->AddNewOutputModule(module);
  return item;
}

// The smallest item the ordering tests need: its single record is the name that nameOf() reads
// back, so a list can be compared as a string of letters.
TarkuPISSRenderQueueItem* namedItem(const std::string& name) {
  auto* item = new TarkuPISSRenderQueueItem();
  item->Add("KeyValuePair", "Name", name.c_str());
  item->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
  return item;
}

// Gives "?" for a null item or one without a Name record, so that a lookup that finds nothing
// shows as a wrong name in the test and does not crash it. GetItem hands over a copy on the heap,
// which is freed here.
std::string nameOf(TarkuPISSRenderQueueItem* item) {
  char* text = nullptr;
  if (!item || !item->GetItem(&text, "KeyValuePair", "Name")) return "?";
  std::string name = text;
  free(text);
  return name;
}

// Joins the names from the head of the list to its end, for example "cab" when c stands before a
// and b. The walk leaves the list's cursor at the end, so a search by id afterwards needs
// PrepareRenderQueueList() first.
std::string order(TarkuPISSRenderQueue& queue) {
  std::string out;
  queue.PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList()) out += nameOf(item);
  return out;
}

// Gives each test the configuration and the path of the queue folder. Tests that write a queue
// file before any queue object exists must create that folder themselves.
class StoreQueue : public StoreTest {
 protected:
  // The base class is set up first, since the folder's path is built from its store. The
  // configuration is in place before a test constructs a queue, which looks up its folder there.
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    folder = store + "RenderQueue/";
  }

  // Writes a queue of items named by the letters of names.
  void writeQueue(const std::string& names) {
    // This queue lives only as long as the helper, so the test's own queue loads what was
    // committed. A failed ASSERT here leaves the helper alone: the calling test goes on.
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    // Items of an earlier call are dropped first, so that a test can call this again and get a
    // file with the new names only, with ids from 1 on.
    queue.DeleteAllRenderQueueItems();
    for (char c : names) queue.AddNewRenderQueueItem(namedItem(std::string(1, c)));
    ASSERT_EQ(1, queue.Commit());
  }

  std::string folder;
};

}  // namespace

// Follows two items through the whole cycle: added and committed, loaded again, moved to the
// history one by one, and one of them deleted there. The file's bytes are compared after the steps
// that write it.
TEST_F(StoreQueue, GoldenQueueShadowAndHistory) {
  {
    TarkuPISSRenderQueue queue;
    EXPECT_EQ(folder + "RQ.txt", queue.getPathToQueueFile());
    EXPECT_EQ(folder + "ShadowRQ.txt", queue.getPathToShadowFile());
    EXPECT_EQ(folder + "RQProjects/", queue.getPathToProjectsFolder());
    // Constructing the queue is enough to create the projects folder; no transaction has started
    // yet.
    EXPECT_TRUE(storetest::exists(folder + "RQProjects"));
    // No file yet: the transaction creates an empty one.
    ASSERT_EQ(1, queue.StartTransaction());
    EXPECT_TRUE(storetest::exists(folder + "RQ.txt"));
    EXPECT_EQ(0, queue.NumberOfRenderQueueItemsInList());
    EXPECT_EQ(1, queue.AddNewRenderQueueItem(firstItem()));
    EXPECT_EQ(1, queue.AddNewRenderQueueItem(externalItem()));
    // A null item is refused and adds nothing: the golden file holds two items.
    EXPECT_EQ(0, queue.AddNewRenderQueueItem(nullptr));
    ASSERT_EQ(1, queue.Commit());
  }
  // A commit writes the shadow and copies it over the queue file, so both hold the same bytes
  // afterwards.
  EXPECT_EQ(storetest::golden("RQ.txt"), testhome::readFile(folder + "RQ.txt"));
  EXPECT_EQ(storetest::golden("RQ.txt"), testhome::readFile(folder + "ShadowRQ.txt"));
  EXPECT_NE(std::string::npos, log().find("RenderQueue::Commit - copying " + folder + "ShadowRQ.txt to " + folder + "RQ.txt."));

  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  ASSERT_EQ(2, queue.NumberOfRenderQueueItemsInList());
  queue.PrepareRenderQueueList();
  // Loaded items are numbered from 1 in the order of the file, so id 1 is the item that
  // firstItem() built.
  TarkuPISSRenderQueueItem* first = queue.GetSpecificRenderQueueItemInList(1);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(2, first->NumberOfOutputModulesInList());
  int value = 0;
  EXPECT_EQ(1, first->GetItem(&value, "KeyValuePair", "EndFrameVal"));
  EXPECT_EQ(99, value);
  EXPECT_EQ(1, first->ChangeItem("DynamicKVP", "Status", "Done"));
  // ChangeItem only replaces a record that is there: an unknown key gives 0 and is not added.
  EXPECT_EQ(0, first->ChangeItem("DynamicKVP", "NotThere", "x"));
  first->PrepareOuputModuleList();
  // Steps over the first module, so that the next call gives the PNG sequence; the call after that
  // finds the end of the list.
  first->GetNextOutputModuleInList();
  char* path = nullptr;
  EXPECT_EQ(1, first->GetNextOutputModuleInList()->GetItem(&path, "OutputSettings", "OutputToPath"));
  EXPECT_STREQ("/Out/Main_[#####].png", path);
  free(path);
  EXPECT_EQ(nullptr, first->GetNextOutputModuleInList());

  // Moving to the history appends at once; the queue file changes on commit.
  ASSERT_EQ(1, queue.MoveRenderQueueItemToHistory(1));
  EXPECT_EQ(storetest::golden("RQ-History.txt"), testhome::readFile(folder + "RQ-History.txt"));
  EXPECT_EQ(storetest::golden("RQ.txt"), testhome::readFile(folder + "RQ.txt"));
  EXPECT_EQ(1, queue.NumberOfRenderQueueItemsInList());
  ASSERT_EQ(1, queue.Commit());
  std::string rest = storetest::golden("RQ.txt");
  // Cuts the first item from the golden text. A closing and an opening brace on neighbouring lines
  // without indentation occur only between two items; the 2 skips the "}" and its line end, so the
  // rest starts at the second item's "{".
  rest.erase(0, rest.find("}\n{\n") + 2);
  EXPECT_EQ(rest, testhome::readFile(folder + "RQ.txt"));
  // An id that no item has gives 0 and a line in the log.
  EXPECT_EQ(0, queue.MoveRenderQueueItemToHistory(7));
  EXPECT_NE(std::string::npos, log().find("Unable to find item [7] to move to history."));

  // The history loads like the queue, with progress for each item.
  struct Counter : TarkuPISSRenderQueueHistoryLoadListener {
    std::vector<int> seen;
    void progressUpdate(int count) override { seen.push_back(count); }
  } counter;
  ASSERT_EQ(1, queue.StartTransaction());
  // The item left had id 2 in the last transaction. Loading the file again numbers it afresh, so
  // it is now 1.
  ASSERT_EQ(1, queue.MoveRenderQueueItemToHistory(1));
  ASSERT_EQ(1, queue.Commit());
  // A queue without items is an empty file, not a missing one.
  EXPECT_EQ("", testhome::readFile(folder + "RQ.txt"));
  TarkuPISSRenderQueueHistory history;
  EXPECT_EQ(folder + "RQ-History.txt", history.getPathToQueueFile());
  EXPECT_EQ(folder + "ShadowRQ-History.txt", history.getPathToShadowFile());
  ASSERT_EQ(1, history.StartTransaction(&counter));
  // The listener gets the running count, one call for each item loaded: 1, then 2.
  EXPECT_EQ((std::vector<int>{1, 2}), counter.seen);
  EXPECT_EQ(0, history.MoveRenderQueueItemToHistory(1));  // not a queue file
  // The history is in the order of the moves, so its item 1 is the one with Spot.aep, which must
  // be gone after the commit.
  EXPECT_EQ(1, history.DeleteRenderQueueItem(1));
  ASSERT_EQ(1, history.Commit());
  EXPECT_EQ(testhome::readFile(folder + "RQ-History.txt"), testhome::readFile(folder + "ShadowRQ-History.txt"));
  EXPECT_EQ(0u, storetest::countOf(testhome::readFile(folder + "RQ-History.txt"), "Spot.aep"));
}

// An id and a place in the list are two things: after a move they differ, and the item appended to
// the history must be the same one that leaves the queue.
TEST_F(StoreQueue, MovingToHistoryMovesTheItemThatWasFound) {
  writeQueue("abc");
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  ASSERT_EQ(1, queue.MoveRenderQueueItem(3, 1));  // c a b; c keeps id 3
  ASSERT_EQ("cab", order(queue));
  // Id 3 is c, now at the head. Taking the third place instead would move b and leave "ca".
  ASSERT_EQ(1, queue.MoveRenderQueueItemToHistory(3));
  EXPECT_EQ("ab", order(queue));
  ASSERT_EQ(1, queue.MoveRenderQueueItemToHistory(1));
  EXPECT_EQ("b", order(queue));
  ASSERT_EQ(1, queue.Commit());
  TarkuPISSRenderQueueHistory history;
  ASSERT_EQ(1, history.StartTransaction());
  // Items are appended in the order they were moved, c before a, whatever their order in the queue
  // was.
  EXPECT_EQ("ca", order(history));
}

// Checks moves by id, ids after deletes, the search from the cursor and deletes by index, which
// count from 0 while ids count from 1.
TEST_F(StoreQueue, IdsMovesAndDeletes) {
  // Each case moves id in front of beforeId in "abc", whose ids are 1, 2 and 3. With {3, 1} c goes
  // before a: "cab". A move that changes nothing, such as {1, 2} or {2, 2}, still gives 1. A
  // beforeId past the last item, as in {1, 9}, means the end of the list: "bca". An unknown id
  // such as 4, or a beforeId of 0, gives 0 and leaves the order.
  struct Case {
    int id, beforeId, result;
    const char* order;
  } moves[] = {
      {3, 1, 1, "cab"}, {1, 2, 1, "abc"}, {2, 2, 1, "abc"}, {1, 9, 1, "bca"},
      {2, 1, 1, "bac"}, {0, 1, 1, "abc"} /* beforeId = id + 1 */, {0, 2, 0, "abc"},
      {4, 1, 0, "abc"}, {1, 0, 0, "abc"},
  };
  for (const Case& m : moves) {
    // Written anew for each case, so that the ids in the table hold; the moves themselves are
    // never committed.
    writeQueue("abc");
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    EXPECT_EQ(m.result, queue.MoveRenderQueueItem(m.id, m.beforeId)) << m.id << " before " << m.beforeId;
    EXPECT_EQ(m.order, order(queue)) << m.id << " before " << m.beforeId;
  }

  writeQueue("abc");
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  ASSERT_EQ(1, queue.MoveRenderQueueItem(1, 9));
  queue.AddNewRenderQueueItem(namedItem("d"));  // after the moved item
  EXPECT_EQ("bcad", order(queue));
  ASSERT_EQ(1, queue.DeleteRenderQueueItem(1));
  // The id went with its item, so the second delete finds nothing. Id 0 belongs to no item either.
  EXPECT_EQ(0, queue.DeleteRenderQueueItem(1));
  EXPECT_EQ(0, queue.DeleteRenderQueueItem(0));
  // An item added after a delete gets a fresh id, never one in use.
  queue.AddNewRenderQueueItem(namedItem("e"));
  queue.PrepareRenderQueueList();
  // The ids here are b 2, c 3, d 4 and e 5. Three items were left when e was added, so an id taken
  // from their number, 3 + 1, would have been d's. The list is rewound before each of these
  // searches because a search goes on from the cursor.
  EXPECT_EQ("c", nameOf(queue.GetSpecificRenderQueueItemInList(3)));
  queue.PrepareRenderQueueList();
  EXPECT_EQ("d", nameOf(queue.GetSpecificRenderQueueItemInList(4)));
  queue.PrepareRenderQueueList();
  EXPECT_EQ("e", nameOf(queue.GetSpecificRenderQueueItemInList(5)));
  EXPECT_EQ(nullptr, queue.GetSpecificRenderQueueItemInList(0));
  // The search starts at the cursor.
  queue.PrepareRenderQueueList();
  queue.GetNextRenderQueueItemInList();
  queue.GetNextRenderQueueItemInList();
  // Two steps have passed b and c, so b, with id 2, lies behind the cursor and is not found though
  // it is still in the list.
  EXPECT_EQ(nullptr, queue.GetSpecificRenderQueueItemInList(2));
  EXPECT_EQ("bcde", order(queue));

  // Takes b from the head of "bcde". Index 2 of "cde" is then e, and with two items left the same
  // index is out of range and gives 0.
  EXPECT_EQ(1, queue.DeleteRenderQueueItemAtIndex(-3));  // counts as 0
  EXPECT_EQ(1, queue.DeleteRenderQueueItemAtIndex(2));
  EXPECT_EQ(0, queue.DeleteRenderQueueItemAtIndex(2));
  EXPECT_EQ("cd", order(queue));
  EXPECT_EQ(2, queue.NumberOfRenderQueueItemsInList());
  EXPECT_EQ(1, queue.DeleteAllRenderQueueItems());
  EXPECT_EQ(0, queue.NumberOfRenderQueueItemsInList());
  ASSERT_EQ(1, queue.Commit());
  EXPECT_EQ("", testhome::readFile(folder + "RQ.txt"));
}

// With a section named, an item is added only if its records in that section tell it apart from
// the items in the list. A refused item is not taken over, so the test deletes it; an accepted one
// belongs to the queue.
TEST_F(StoreQueue, DuplicateItemsOfASection) {
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  ASSERT_EQ(1, queue.AddNewRenderQueueItem(namedItem("a"), "KeyValuePair"));
  TarkuPISSRenderQueueItem* same = namedItem("a");
  EXPECT_EQ(0, queue.AddNewRenderQueueItem(same, "KeyValuePair"));
  delete same;  // refused: still the caller's
  EXPECT_EQ(1, queue.AddNewRenderQueueItem(namedItem("b"), "KeyValuePair"));
  TarkuPISSRenderQueueItem* noRecords = namedItem("c");
  // The item has records in KeyValuePair only, so the section asked for is empty.
  EXPECT_EQ(0, queue.AddNewRenderQueueItem(noRecords, "OtherSection"));  // nothing to tell it apart
  delete noRecords;
  TarkuPISSRenderQueueItem* withInt = namedItem("a");
  withInt->Add("KeyValuePair", "Count", 3);
  // Refused as well, although no item in the list has a Count record: an integer record in the
  // compared section keeps the item out.
  EXPECT_EQ(0, queue.AddNewRenderQueueItem(withInt, "KeyValuePair"));
  delete withInt;
  EXPECT_NE(std::string::npos, log().find("Developer Error!!! "));
  EXPECT_EQ(2, queue.NumberOfRenderQueueItemsInList());
}

// Each text is loaded and, where it is accepted, committed, which shows how the reader understood
// it: the writer puts its own indentation in place of the file's and keeps lines it could not
// read.
TEST_F(StoreQueue, ReadingTheGrammar) {
  // The files are written before a queue is constructed, so the folder has to be made here.
  ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
  struct Case {
    const char* name;
    std::string text;
    int result;
    // The items in the list after the load, also after a failed one: the whole items before the
    // place of the error stay.
    int items;
    std::string rewritten;  // after a commit; empty: not checked
  } cases[] = {
      {"blank lines between items", "\n{\n\tS string\tK v\n\t{\n\t}\n}\n\n\n{\n\t{\n\t}\n}\n", 1, 2,
       "{\n\tS string\tK v\n\t{\n\t}\n}\n{\n\t{\n\t}\n}\n"},
      {"indentation carries no meaning", "{\nS string\tK v\n{\n{\nO string\tA b c\n}\n}\n}\n", 1, 1,
       "{\n\tS string\tK v\n\t{\n\t\t{\n\t\t\tO string\tA b c\n\t\t}\n\t}\n}\n"},
      {"other type reads as integer", "{\n\tS float\tK 12.5\n\t{\n\t}\n}\n", 1, 1, "{\n\tS int\tK 12\n\t{\n\t}\n}\n"},
      {"records without type, key or value kept as they stand", "{\n\tS\n\tS string\n\tS int\tK\n\t{\n\t}\n}\n", 1, 1,
       "{\n\tS\n\tS string\n\tS int\tK\n\t{\n\t}\n}\n"},
      {"invalid start", "S string\tK v\n{\n}\n", 0, 0, ""},
      {"blank line inside an item", "{\n\tS string\tK v\n\n}\n", 0, 0, ""},
      // The file ends inside the second item: the load fails (the first
      // item stays in the list) so that no commit drops the cut item.
      {"end of file inside an item", "{\n\tS string\tK v\n}\n{\n\tS string\tK w\n", 0, 1, ""},
      // A module holds string records only: another one is kept as it
      // stands in its module.
      {"integer record in a module", "{\n\t{\n\t\t{\n\t\t\tO int\tA 1\n\t\t}\n\t}\n}\n", 1, 1,
       "{\n\t{\n\t\t{\n\t\t\tO int\tA 1\n\t\t}\n\t}\n}\n"},
      {"module record without an open module", "{\n\t{\n\t\t\tO string\tA 1\n\t\t}\n\t}\n}\n", 1, 1,
       "{\n\t{\n\t\t{\n\t\t\tO string\tA 1\n\t\t}\n\t}\n}\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testhome::writeFile(folder + "RQ.txt", c.text));
    TarkuPISSRenderQueue queue;
    EXPECT_EQ(c.result, queue.StartTransaction()) << c.name;
    EXPECT_EQ(c.items, queue.NumberOfRenderQueueItemsInList()) << c.name;
    // The refused texts have no rewritten form and stop here, so that a failed load is not
    // followed by a commit.
    if (c.rewritten.empty()) continue;
    ASSERT_EQ(1, queue.Commit()) << c.name;
    EXPECT_EQ(c.rewritten, testhome::readFile(folder + "RQ.txt")) << c.name;
  }
  // One reading of the log after all the cases; the messages below come from different texts of
  // the table.
  const std::string text = log();
  // The file is named, never its content.
  EXPECT_NE(std::string::npos, text.find("StartTransaction: Invalid start to Render Queue item in '" + folder +
                                         "RQ.txt': no opening '{' at line 1"));
  EXPECT_EQ(std::string::npos, text.find("instead 'S'"));
  EXPECT_NE(std::string::npos, text.find("ProcessRenderQueueItem: EOF reached prematurely in Render Queue item"));
  EXPECT_NE(std::string::npos, text.find("ProcessOutputModuleItem: int type not yet supported"));
  EXPECT_NE(std::string::npos,
            text.find("ProcessOutputModuleItem: Key Value reached without a corresponding { token"));

  // The history reads a bad file without a log line.
  ASSERT_TRUE(testhome::writeFile(folder + "RQ-History.txt", "oops\n"));
  TarkuPISSRenderQueueHistory history;
  // The same kind of bad start as in the queue: the load still fails, only the log stays quiet.
  EXPECT_EQ(0, history.StartTransaction());
  EXPECT_EQ(std::string::npos, log().find("instead 'oops'"));
}

TEST_F(StoreQueue, RecordWalkAndBoundedCopies) {
  TarkuPISSRenderQueueItem* item = firstItem();
  char key[32], value[32];
  sRenderQueueItemKVPEntry* r = item->getHeadItem();
  // Copies the key and value of the record it is given and returns the next record, so the walk
  // feeds each result into the next call.
  r = item->getItemData(r, key, sizeof key, value, sizeof value);
  EXPECT_STREQ("ProjectName", key);
  EXPECT_STREQ("Spot.aep", value);
  // Five more steps after the first reach the sixth record, AERQItem; its number is copied out as
  // text.
  for (int i = 0; i < 5; ++i) r = item->getItemData(r, key, sizeof key, value, sizeof value);
  EXPECT_STREQ("AERQItem", key);
  EXPECT_STREQ("1", value);
  r = item->getItemData(r, key, sizeof key, value, sizeof value);
  EXPECT_STREQ("-1", value);
  // The seventh record was the last, so there is no next one.
  EXPECT_EQ(nullptr, r);
  // Texts longer than their buffers are cut to what the buffers hold, each
  // with its terminating zero; the bytes after the size stay untouched.
  struct Case {
    int keySize, valueSize;
    const char *key, *value;
  } cases[] = {{32, 9, "ProjectName", "Spot.aep"}, {32, 8, "ProjectName", "Spot.ae"},
               {12, 5, "ProjectName", "Spot"},     {11, 2, "ProjectNam", "S"},
               {1, 1, "", ""}};
  for (const Case& c : cases) {
    char smallKey[40], smallValue[40];
    // The buffers are larger than any size in the table and filled with 'x', so a byte written
    // past the size shows at the index equal to it.
    memset(smallKey, 'x', sizeof smallKey);
    memset(smallValue, 'x', sizeof smallValue);
    // Cutting the texts does not disturb the walk: the next record is returned all the same.
    EXPECT_EQ(item->getHeadItem()->next,
              item->getItemData(item->getHeadItem(), smallKey, c.keySize, smallValue, c.valueSize));
    EXPECT_STREQ(c.key, smallKey);
    EXPECT_STREQ(c.value, smallValue);
    EXPECT_EQ('x', smallKey[c.keySize]);
    EXPECT_EQ('x', smallValue[c.valueSize]);
  }
  EXPECT_EQ(nullptr, item->getItemData(nullptr, key, sizeof key, value, sizeof value));
  EXPECT_EQ(7, item->NumberOfKeyValuePairsInList());
  // Texts that would break the grammar are refused.
  EXPECT_EQ(0, item->Add("KeyValuePair", "Evil", "x\n}\n{"));
  // A space ends the section's name in the file, so a name with one in it could not be read back.
  EXPECT_EQ(0, item->Add("Key Value", "K", "v"));
  // The item was never given to a queue, so it is still the test's to delete.
  delete item;
}

// Each name takes the number after the one in the counter file and stores it there, so the file
// holds the last number used. No transaction is needed.
TEST_F(StoreQueue, CounterOfProjectCopies) {
  TarkuPISSRenderQueue queue;
  const std::string counter = folder + "RQProjects/apro2-count.apr";
  char name[1024];
  // Without a counter file the numbers start at 1. Constructing the queue has already made the
  // folder it is written to.
  ASSERT_EQ(1, queue.CreateBackupProjectName(name, sizeof name));
  EXPECT_EQ(folder + "RQProjects/APro2QVQProject_1.aep", name);
  EXPECT_EQ("1\n", testhome::readFile(counter));

  ASSERT_TRUE(testhome::writeFile(counter, "41\n"));
  ASSERT_EQ(1, queue.CreateBackupProjectName(name, sizeof name));
  EXPECT_EQ(folder + "RQProjects/APro2QVQProject_42.aep", name);
  EXPECT_EQ(storetest::golden("apro2-count.apr"), testhome::readFile(counter));

  // As "%i" takes the prefix, this is 16, and the next name gets 17.
  ASSERT_TRUE(testhome::writeFile(counter, "0x10"));  // read with "%i"
  ASSERT_EQ(1, queue.CreateBackupProjectName(name, sizeof name));
  EXPECT_EQ(folder + "RQProjects/APro2QVQProject_17.aep", name);

  // A buffer too small for the name is refused; the number is not used up.
  const std::string next = folder + "RQProjects/APro2QVQProject_18.aep";
  // One byte short: the name's characters fit, but not its terminating zero.
  std::vector<char> small(next.size(), 'z');
  EXPECT_EQ(0, queue.CreateBackupProjectName(small.data(), static_cast<int>(small.size())));
  EXPECT_STREQ("", small.data());
  // Still 17 after the refusal, so the call with the exact size gets 18, the name that was
  // expected above.
  EXPECT_EQ("17\n", testhome::readFile(counter));
  std::vector<char> exact(next.size() + 1);
  ASSERT_EQ(1, queue.CreateBackupProjectName(exact.data(), static_cast<int>(exact.size())));
  EXPECT_EQ(next, exact.data());
}

// A commit writes the shadow before it touches the queue file, so when the shadow fails the queue
// keeps its old items and the new one is not in it.
TEST_F(StoreQueue, FailedCommitLeavesTheQueueFileAlone) {
  writeQueue("ab");
  const std::string before = testhome::readFile(folder + "RQ.txt");
  // The shadow cannot be replaced: a folder stands in its place.
  ASSERT_EQ(0, unlink((folder + "ShadowRQ.txt").c_str()));
  ASSERT_EQ(0, mkdir((folder + "ShadowRQ.txt").c_str(), 0700));
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    queue.AddNewRenderQueueItem(namedItem("c"));
    // The failure is told to the caller by 0, not only in the log.
    EXPECT_EQ(0, queue.Commit());
  }
  EXPECT_EQ(before, testhome::readFile(folder + "RQ.txt"));
  EXPECT_NE(std::string::npos, log().find("Commit: Unable to open file '" + folder + "ShadowRQ.txt' for writing"));
}

// Uses the plain store fixture, not StoreQueue, because the test writes the configuration itself.
TEST_F(StoreTest, QueueFolderFallsBackToTheDefault) {
  ASSERT_EQ(1, PISSCreateDirectoryPath(store.c_str()));
  // A configuration that can be read but has no record for the queue's folder: the constructor
  // logs this and takes the folder in the store.
  ASSERT_TRUE(testhome::writeFile(store + "Config.txt", "default int\tA 1\n"));
  TarkuPISSRenderQueue queue;
  EXPECT_EQ(store + "RenderQueue/RQ.txt", queue.getPathToQueueFile());
  EXPECT_NE(std::string::npos,
            log().find("RenderQueue::RenderQueue : Could not get General Config item default:DirectoryLocationOfRenderQueue"));
  EXPECT_NE(std::string::npos, log().find("Installation of Halcyra Ambrel Pro could be corrupt."));

  // A queue folder of its own, given without the trailing "/".
  const std::string own = dir + "/queue";
  ASSERT_TRUE(testhome::writeFile(store + "Config.txt", "default string\tDirectoryLocationOfRenderQueue " + own + "\n"));
  TarkuPISSRenderQueue elsewhere;
  // The missing "/" is put between the folder and the file's name.
  EXPECT_EQ(own + "/RQ.txt", elsewhere.getPathToQueueFile());
  // Nothing in the test creates this folder, yet the transaction can start in it.
  ASSERT_EQ(1, elsewhere.StartTransaction());
  EXPECT_EQ(1, elsewhere.CloseFileIfOpen());
  // The first call ended the open transaction, so the second finds nothing to close.
  EXPECT_EQ(0, elsewhere.CloseFileIfOpen());
}

// A queue or history file that ends inside an item (another writer cut it
// short) fails the load: the callers do not commit, so the cut item and
// the file stay as they are, and the log names the file.
TEST_F(StoreQueue, AFileEndingInsideAnItemFailsTheLoadAndIsKept) {
  // Two whole items come first, so the cut one is item 3, the number the log must give.
  writeQueue("ab");
  const std::string whole = testhome::readFile(folder + "RQ.txt");
  const std::string item = "{\n\tKeyValuePair string\tName c\n";
  // Opens the block of modules and one module in it, and closes neither; the last case adds both
  // braces and lacks only the item's own.
  const std::string module = "\t{\n\t\t{\n\t\t\tOutputSettings string\tOutputToPath /Out/c.mov\n";
  struct Case {
    const char* name;
    std::string tail;
  } cases[] = {
      {"records only", item},
      {"without the last line end", item.substr(0, item.size() - 1)},
      {"inside an output module", item + module},
      {"after the output-module block", item + module + "\t\t}\n\t}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cut = whole + c.tail;
    for (bool history : {false, true}) {
      const std::string file = folder + (history ? "RQ-History.txt" : "RQ.txt");
      ASSERT_TRUE(testhome::writeFile(file, cut));
      // The log grows over all cases and both files, so the messages are counted before and after:
      // each load must add exactly one.
      const size_t errorsBefore = storetest::countOf(log(), "' ends inside item 3, which has no closing '}'");
      if (history) {
        TarkuPISSRenderQueueHistory queue;
        EXPECT_EQ(0, queue.StartTransaction(nullptr));
        // The two whole items are in the list even though the load failed, so the count alone does
        // not tell a caller that the file was cut.
        EXPECT_EQ(2, queue.NumberOfRenderQueueItemsInList());
      } else {
        TarkuPISSRenderQueue queue;
        EXPECT_EQ(0, queue.StartTransaction());
        EXPECT_EQ("ab", order(queue));
      }
      EXPECT_EQ(cut, testhome::readFile(file));
      const std::string text = log();
      EXPECT_EQ(errorsBefore + 1, storetest::countOf(text, "' ends inside item 3, which has no closing '}'"));
      EXPECT_NE(std::string::npos, text.find("StartTransaction: '" + file + "' ends inside item 3")) << text;
    }
    ASSERT_TRUE(testhome::writeFile(folder + "RQ-History.txt", ""));
  }
  EXPECT_NE(std::string::npos, log().find("ProcessRenderQueueItem: EOF reached prematurely in Render Queue item"));

  // Once the item is whole again the file loads, and a commit keeps it.
  ASSERT_TRUE(testhome::writeFile(folder + "RQ.txt", whole + item + "\t{\n\t}\n}\n"));
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  EXPECT_EQ("abc", order(queue));
  ASSERT_EQ(1, queue.Commit());
  // The third item, now closed, is written back byte for byte along with the first two.
  EXPECT_EQ(whole + item + "\t{\n\t}\n}\n", testhome::readFile(folder + "RQ.txt"));
}

// Two items are the same record for record only when every record (its
// section, type, key and value), every line kept as it stood and every
// output module match, in order; an item and its copy written and read
// back are the same.
TEST_F(StoreQueue, SameRecordsComparesEveryRecordLineAndModule) {
  // Builds the same item each time and then lets the case alter it; a null change gives an exact
  // copy. The unique_ptr owns the item because no queue takes it over.
  auto make = [](const std::function<void(TarkuPISSRenderQueueItem*)>& change) {
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "QVQItemUID", "u1");
    item->Add("DynamicKVP", "Status", "Done");
    item->Add("DynamicKVP", "AERQItem", 3);
    auto* module = new TarkuPISSRenderQueueItemOutputModule();
    module->Add("OutputSettings", "OutputToPath", "/out/a.mov");
    item->AddNewOutputModule(module);
    if (change) change(item);
    return std::unique_ptr<TarkuPISSRenderQueueItem>(item);
  };
  const std::unique_ptr<TarkuPISSRenderQueueItem> base = make(nullptr);
  struct Case {
    const char* what;
    std::function<void(TarkuPISSRenderQueueItem*)> change;
    bool same;
  } cases[] = {
      {"the same records", nullptr, true},
      {"another value", [](TarkuPISSRenderQueueItem* i) { i->ChangeItem("DynamicKVP", "Status", "Queued"); }, false},
      {"another number", [](TarkuPISSRenderQueueItem* i) { i->ChangeItem("DynamicKVP", "AERQItem", 4); }, false},
      {"one record more", [](TarkuPISSRenderQueueItem* i) { i->Add("DynamicKVP", "X", ""); }, false},
      {"a line kept", [](TarkuPISSRenderQueueItem* i) { i->keepUnreadLine("\tS float"); }, false},
      {"a line of the module block", [](TarkuPISSRenderQueueItem* i) { i->keepBlockLine("\t\tstray"); }, false},
      {"one module more",
       [](TarkuPISSRenderQueueItem* i) { i->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule()); }, false},
      {"another module path",
       [](TarkuPISSRenderQueueItem* i) {
         i->PrepareOuputModuleList();
         // The path stays as it is: the module gets a second record, and that alone makes the
         // items differ.
         i->GetNextOutputModuleInList()->Add("OutputSettings", "OutputModuleName", "Lossless");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<TarkuPISSRenderQueueItem> other = make(c.change);
    // Asked both ways: with one record more on one side, a comparison that walked only the shorter
    // item's records would find them all equal.
    EXPECT_EQ(c.same, base->SameRecordsAs(*other));
    EXPECT_EQ(c.same, other->SameRecordsAs(*base));
  }
  // The same number as a string record is another record.
  TarkuPISSRenderQueueItem number, text;
  number.Add("S", "K", 5);
  text.Add("S", "K", "5");
  EXPECT_FALSE(number.SameRecordsAs(text));

  // Written and read back, kept lines and all.
  const std::unique_ptr<TarkuPISSRenderQueueItem> kept =
      make([](TarkuPISSRenderQueueItem* i) { i->keepUnreadLine("\tS float"); });
  std::string file;
  // Writes the item as text straight into the file, without a queue's commit, so that only the
  // item's own writer and the queue's reader are tested.
  kept->write(&file);
  ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
  ASSERT_TRUE(testhome::writeFile(folder + "RQ.txt", file));
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  queue.PrepareRenderQueueList();
  TarkuPISSRenderQueueItem* read = queue.GetNextRenderQueueItemInList();
  ASSERT_NE(nullptr, read);
  EXPECT_TRUE(read->SameRecordsAs(*kept));
  // The base lacks the kept line, so a reader that dropped it would make these two the same.
  EXPECT_FALSE(read->SameRecordsAs(*base));
  queue.CloseFileIfOpen();
}
