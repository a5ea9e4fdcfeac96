// What the queue files' rewrites keep and what the history's readers cost:
// a line of an item's module block outside any module stays where it
// stands and never joins two items; a NUL byte in a settings value is kept;
// a list of the history reads on from where it stopped, without holding
// the lock while it reads; one item is found alone; a removal or a mark
// streams the history, every other line byte for byte, and a list follows
// it into the new file.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "TarkuPISSPerProjectConfig.h"
#include "TarkuPISSRenderQueue.h"

namespace {

using storetest::StoreTest;

using QueueFiles = storetest::QueueFilesTest;

// An item as a move writes it, named name, with an identifier when uid is
// given and module blocks of one module each.
std::string itemText(const std::string& name, const std::string& uid = std::string(), int modules = 1) {
  std::string text = "{\n\tKeyValuePair string\tName " + name + "\n";
  if (!uid.empty()) text += "\tKeyValuePair string\tQVQItemUID " + uid + "\n";
  text += "\tDynamicKVP string\tStatus Done\n\t{\n";
  for (int i = 0; i < modules; ++i)
    text += "\t\t{\n\t\t\tOutputSettings string\tOutputToPath /out/" + name + std::to_string(i) + ".mov\n\t\t}\n";
  return text + "\t}\n}\n";
}

std::string nameOf(TarkuPISSRenderQueueItem& item) {
  char* text = nullptr;
  std::string name = item.GetItem(&text, "KeyValuePair", "Name") && text ? text : "?";
  free(text);
  return name;
}

std::vector<std::string> namesIn(TarkuPISSRenderQueue* queue) {
  std::vector<std::string> out;
  queue->PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList()) out.push_back(nameOf(*item));
  return out;
}

// A line of a module block that stands outside any module: each reader
// lists every item with its own modules, and every rewrite (the queue's
// commit, the history's commit, a removal of another item by streaming)
// writes the line back where it stood.
TEST_F(QueueFiles, ALineOutsideAnyModuleStaysWhereItStandsAndJoinsNoItems) {
  const std::string stray = "\t\t\tOutputSettings string\tStray line";
  auto withStray = [&](const std::string& name, const std::string& where) {
    const std::string module = "\t\t{\n\t\t\tOutputSettings string\tOutputToPath /out/" + name + ".mov\n\t\t}\n";
    std::string text = "{\n\tKeyValuePair string\tName " + name + "\n\t{\n";
    if (where == "before") text += stray + "\n" + module + module;
    if (where == "between") text += module + stray + "\n" + module;
    if (where == "after") text += module + module + stray + "\n";
    text += "\t}\n";
    if (where == "after, then records") text = "{\n\tKeyValuePair string\tName " + name + "\n\t{\n" + module + module +
                                                stray + "\n\t}\n\tDynamicKVP string\tStatus Done\n";
    return text + "}\n";
  };
  for (const std::string where : {"before", "between", "after", "after, then records"}) {
    SCOPED_TRACE(where);
    const std::string a = withStray("a", where), b = itemText("b"), c = itemText("c", "", 2);
    // A commit writes an item's records before its module block.
    std::string written = a;
    if (where == "after, then records") {
      const std::string record = "\tDynamicKVP string\tStatus Done\n";
      written.erase(written.find(record), record.size());
      written.insert(written.find("\t{\n"), record);
    }
    struct Rewrite {
      const char* what;
      std::string path;
      std::function<int()> run;
      std::string expected;
    } rewrites[] = {
        {"the queue's commit", queuePath,
         [] {
           TarkuPISSRenderQueue queue;
           return queue.StartTransaction() && queue.Commit();
         },
         written + b + c},
        {"the history's commit", historyPath,
         [] {
           TarkuPISSRenderQueueHistory history;
           return history.StartTransaction() && history.Commit();
         },
         written + b + c},
        {"a removal of another item", historyPath,
         [] {
           TarkuPISSRenderQueueHistory history;
           int removed = 0;
           const int done = history.RewriteEachItem(
               [](TarkuPISSRenderQueueItem&, int place) {
                 return place == 2 ? TarkuPISSRenderQueueHistory::kDropItem : TarkuPISSRenderQueueHistory::kKeepItem;
               },
               nullptr, &removed);
           return done && removed == 1;
         },
         a + c},
    };
    for (const Rewrite& r : rewrites) {
      SCOPED_TRACE(r.what);
      ASSERT_TRUE(testhome::writeFile(r.path, a + b + c));
      std::unique_ptr<TarkuPISSRenderQueue> file(r.path == queuePath ? new TarkuPISSRenderQueue()
                                                                     : new TarkuPISSRenderQueueHistory());
      ASSERT_EQ(1, file->StartTransaction());
      EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), namesIn(file.get()));
      file->PrepareRenderQueueList();
      std::vector<int> modules;
      while (TarkuPISSRenderQueueItem* item = file->GetNextRenderQueueItemInList())
        modules.push_back(item->NumberOfOutputModulesInList());
      EXPECT_EQ((std::vector<int>{2, 1, 2}), modules) << "the line makes no module up";
      file->CloseFileIfOpen();
      EXPECT_TRUE(r.run());
      EXPECT_EQ(r.expected, testhome::readFile(r.path));
    }
  }
  // A module whose "{" is missing is still read as a module of its item.
  ASSERT_TRUE(testhome::writeFile(queuePath, "{\n\t{\n\t\t\tO string\tA 1\n\t\t}\n\t}\n}\n" + itemText("b")));
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  ASSERT_EQ(2, queue.NumberOfRenderQueueItemsInList());
  queue.PrepareRenderQueueList();
  EXPECT_EQ(1, queue.GetNextRenderQueueItemInList()->NumberOfOutputModulesInList());
  queue.CloseFileIfOpen();
}

// A NUL byte inside a value: every settings file and the queue files keep
// the line, NUL and all, through a change and a rewrite.
TEST_F(QueueFiles, ANulByteInAValueIsKeptByEveryRewrite) {
  const std::string project = dir + "/project";
  ASSERT_EQ(0, mkdir(project.c_str(), 0700));
  const std::string nulLine = std::string("abc string\tCmdLineArgs before") + '\0' + "after";
  struct Case {
    const char* what;
    std::string path;
    std::string head;
    std::function<int()> change;
  };
  const std::string perProject = project + "/" TARKU_PISS_PROJECT_CONFIG_FILE;
  const std::vector<Case> cases = {
      {"per-project settings", perProject, "apr-version:1\n",
       [&] {
         TarkuPISSPerProjectConfig config(project.c_str());
         return config.Add("key", "SpecPreviewCustomStart", 3) && config.Commit();
       }},
      {"frame cache registry", store + "FrameCache.apr", "",
       [&] {
         TarkuPISSFrameCacheRegistry registry;
         return registry.Add("/p.aep", "Root", "/cache") && registry.Commit();
       }},
      {"global settings", store + TARKU_PISS_CONFIG_FILE, "default int\tA 1\n",
       [&] {
         TarkuPISSConfig config;
         return config.Add("default", "B", 2) && config.Commit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testhome::writeFile(c.path, c.head + nulLine + "\nabc int\tZ 9\n"));
    EXPECT_TRUE(c.change());
    const std::string after = testhome::readFile(c.path);
    EXPECT_EQ(1u, storetest::countOf(after, "\n" + nulLine + "\n"));
    EXPECT_NE(std::string::npos, after.find("\tZ 9\n"));
  }
  // The queue: an item's record and a module's record.
  const std::string itemLine = std::string("\tKeyValuePair string\tCmdLineArgs a") + '\0' + "b";
  const std::string moduleLine = std::string("\t\t\tOutputSettings string\tOutputToPath /o") + '\0' + "ut.mov";
  const std::string item =
      "{\n\tDynamicKVP string\tStatus Done\n" + itemLine + "\n\t{\n\t\t{\n" + moduleLine + "\n\t\t}\n\t}\n}\n";
  ASSERT_TRUE(testhome::writeFile(queuePath, item));
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  ASSERT_EQ(1, queue.Commit());
  EXPECT_EQ(item, testhome::readFile(queuePath));
}

// A list of the history reads what was appended since it stopped; a file
// replaced, cut or rewritten in place is read whole again.
TEST_F(QueueFiles, AListReadsOnFromWhereItStoppedOnlyWhileTheFileOnlyGrew) {
  ASSERT_TRUE(testhome::writeFile(historyPath, itemText("a") + "\n" + itemText("b")));
  TarkuPISSHistoryReadPoint point;
  struct Seen {
    std::string name;
    int place;
    uint64_t offset;
  };
  auto read = [&](bool* whole) {
    std::vector<Seen> seen;
    TarkuPISSRenderQueueHistory history;
    EXPECT_EQ(1, history.ReadNewItems(
                     &point, [&](TarkuPISSRenderQueueItem& item, int place, uint64_t offset) {
                       seen.push_back({nameOf(item), place, offset});
                     },
                     whole));
    return seen;
  };
  bool whole = false;
  std::vector<Seen> seen = read(&whole);
  ASSERT_EQ(2u, seen.size());
  EXPECT_TRUE(whole);
  EXPECT_EQ(itemText("a").size() + 1, seen[1].offset);

  // Moves append: only the new items, with their places.
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  auto* c = new TarkuPISSRenderQueueItem();
  c->Add("KeyValuePair", "Name", "c");
  queue.AddNewRenderQueueItem(c);
  ASSERT_EQ(1, queue.MoveRenderQueueItemToHistory(1));
  ASSERT_EQ(1, queue.Commit());
  seen = read(&whole);
  ASSERT_EQ(1u, seen.size());
  EXPECT_FALSE(whole);
  EXPECT_EQ("c", seen[0].name);
  EXPECT_EQ(3, seen[0].place);
  EXPECT_TRUE(read(&whole).empty());
  EXPECT_FALSE(whole);
  TarkuPISSRenderQueueHistory history;
  std::unique_ptr<TarkuPISSRenderQueueItem> back = history.ReadItemAt(point, seen[0].offset);
  ASSERT_TRUE(back);
  EXPECT_EQ("c", nameOf(*back));

  const std::string all = testhome::readFile(historyPath);
  struct Change {
    const char* what;
    std::function<void()> make;
    size_t items;
  } changes[] = {
      {"replaced by a commit",
       [&] {
         TarkuPISSRenderQueueHistory h;
         ASSERT_EQ(1, h.StartTransaction());
         ASSERT_EQ(1, h.Commit());
       },
       3},
      {"rewritten in place, as long", [&] {
         // Another program writes other text into the same file.
         const int fd = open(historyPath.c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(fd, 0);
         const std::string text = itemText("x") + itemText("y") + itemText("z") + itemText("w");
         ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
         close(fd);
       },
       4},
      {"cut", [&] { ASSERT_EQ(0, truncate(historyPath.c_str(), static_cast<off_t>(itemText("x").size()))); }, 1},
      {"emptied",
       [&] {
         TarkuPISSRenderQueueHistory h;
         ASSERT_EQ(1, h.EmptyFile());
       },
       0},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    seen = read(&whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(change.items, seen.size());
  }
  (void)all;
}

// The lock is held only to open the file and take its size: while the
// list reads, another thread (as another process would) takes the lock at
// once, and an append made then waits for the next read.
TEST_F(QueueFiles, AListHoldsTheLockOnlyToOpenTheFile) {
  ASSERT_TRUE(testhome::writeFile(historyPath, itemText("a") + itemText("b")));
  TarkuPISSHistoryReadPoint point;
  TarkuPISSRenderQueueHistory history;
  bool whole = false;
  std::vector<std::string> seen;
  bool taken = false;
  ASSERT_EQ(1, history.ReadNewItems(
                   &point,
                   [&](TarkuPISSRenderQueueItem& item, int, uint64_t) {
                     seen.push_back(nameOf(item));
                     if (seen.size() > 1) return;
                     std::thread other([&] {
                       PISSFileLock lock;
                       taken = lock.acquire(historyPath + ".lock", 0);
                       std::string why;
                       if (taken) taken = PISSAppendToStoreFile(historyPath, itemText("c"), "}", 1 << 20, &why);
                     });
                     other.join();
                   },
                   &whole));
  EXPECT_TRUE(taken);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), seen);
  seen.clear();
  ASSERT_EQ(1, history.ReadNewItems(
                   &point, [&](TarkuPISSRenderQueueItem& item, int, uint64_t) { seen.push_back(nameOf(item)); },
                   &whole));
  EXPECT_FALSE(whole);
  EXPECT_EQ((std::vector<std::string>{"c"}), seen);
}

// One item found by reading up to it; a mark and a removal stream the
// history: every other line (odd blanks, a carriage return, lines between
// items) stays byte for byte, the shadow gets the same text, and a list
// follows into the new file.
TEST_F(QueueFiles, FindMarkAndRemoveStreamTheHistory) {
  const std::string odd =
      "{\n\tKeyValuePair string\tName odd  \r\n\tKeyValuePair   string\tX y\n\tKeyValuePair string\tQVQItemUID "
      "uid-odd\n\t{\n\t}\n}\n";
  const std::string text = itemText("a", "uid-a") + "\n\n" + odd + itemText("old", "uid-old") +
                           itemText("b", "uid-b", 3) + itemText("c", "uid-c");
  ASSERT_TRUE(testhome::writeFile(historyPath, text));
  TarkuPISSRenderQueueHistory history;
  auto byUid = [](const std::string& uid) {
    return [uid](TarkuPISSRenderQueueItem& item, int) {
      char* v = nullptr;
      const bool match = item.GetItem(&v, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && uid == v;
      free(v);
      return match;
    };
  };
  std::unique_ptr<TarkuPISSRenderQueueItem> found;
  int place = 0;
  ASSERT_EQ(1, history.FindItem(byUid("uid-b"), &found, &place));
  ASSERT_TRUE(found);
  EXPECT_EQ("b", nameOf(*found));
  EXPECT_EQ(3, found->NumberOfOutputModulesInList());
  EXPECT_EQ(4, place);
  ASSERT_EQ(1, history.FindItem(byUid("nobody"), &found, &place));
  EXPECT_FALSE(found);
  EXPECT_EQ(-1, place);

  // A list has read the history; the mark and the removal carry it along.
  TarkuPISSHistoryReadPoint point;
  std::vector<uint64_t> offsets;
  bool whole = false;
  ASSERT_EQ(1, history.ReadNewItems(
                   &point, [&](TarkuPISSRenderQueueItem&, int, uint64_t offset) { offsets.push_back(offset); },
                   &whole));
  ASSERT_EQ(5u, offsets.size());

  int changed = 0;
  bool followed = false;
  std::vector<TarkuPISSRenderQueueHistory::RewrittenSpan> spans;
  ASSERT_EQ(1, history.RewriteEachItem(
                   [&](TarkuPISSRenderQueueItem& item, int) {
                     return byUid("uid-b")(item, 0) ? TarkuPISSRenderQueueHistory::kWriteItem
                                                    : TarkuPISSRenderQueueHistory::kKeepItem;
                   },
                   [](TarkuPISSRenderQueueItem& item) { item.Add("DynamicKVP", "UpdatedInAE", 1); }, &changed,
                   &point, &spans, &followed));
  EXPECT_EQ(1, changed);
  EXPECT_TRUE(followed);
  // The rows a list kept, placed in the new file.
  auto remap = [&] {
    std::vector<uint64_t> now;
    for (uint64_t offset : offsets) {
      bool dropped = false;
      const uint64_t at = TarkuPISSRewrittenOffset(spans, offset, &dropped);
      if (!dropped) now.push_back(at);
    }
    offsets = now;
  };
  remap();
  std::string marked = itemText("b", "uid-b", 3);
  marked.insert(marked.find("\t{\n"), "\tDynamicKVP int\tUpdatedInAE 1\n");
  std::string expected =
      itemText("a", "uid-a") + "\n\n" + odd + itemText("old", "uid-old") + marked + itemText("c", "uid-c");
  EXPECT_EQ(expected, testhome::readFile(historyPath));
  EXPECT_EQ(text, testhome::readFile(history.getPathToShadowFile())) << "the history as it stood";

  ASSERT_EQ(1, history.RewriteEachItem(
                   [&](TarkuPISSRenderQueueItem&, int place) {
                     return place == 2 || place == 3 ? TarkuPISSRenderQueueHistory::kDropItem
                                                                 : TarkuPISSRenderQueueHistory::kKeepItem;
                   },
                   nullptr, &changed, &point, &spans, &followed));
  EXPECT_EQ(2, changed);
  EXPECT_TRUE(followed);
  expected = itemText("a", "uid-a") + "\n\n" + marked + itemText("c", "uid-c");
  EXPECT_EQ(expected, testhome::readFile(historyPath));
  // The rows the list kept find their items in the new file.
  remap();
  std::vector<std::string> names;
  for (uint64_t offset : offsets) {
    std::unique_ptr<TarkuPISSRenderQueueItem> item = history.ReadItemAt(point, offset);
    names.push_back(item ? nameOf(*item) : "?");
  }
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names);
  EXPECT_EQ(3, point.items());
  std::vector<std::string> fresh;
  ASSERT_EQ(1, history.ReadNewItems(
                   &point, [&](TarkuPISSRenderQueueItem& item, int, uint64_t) { fresh.push_back(nameOf(item)); },
                   &whole));
  EXPECT_FALSE(whole);
  EXPECT_TRUE(fresh.empty());

  // A damaged history is left as it is.
  const std::string damaged = itemText("a") + "oops\n";
  ASSERT_TRUE(testhome::writeFile(historyPath, damaged));
  EXPECT_EQ(0, history.RewriteEachItem([](TarkuPISSRenderQueueItem&, int) {
    return TarkuPISSRenderQueueHistory::kDropItem;
  }));
  EXPECT_FALSE(history.refusal().empty());
  EXPECT_EQ(damaged, testhome::readFile(historyPath));
}

// A repeated identifier (an item copied, a file restored) and an item
// written without one: the first item carrying an identifier keeps it,
// every later one gets its own at the first write that sees it (a commit
// of the queue, a streamed rewrite of the history), and so does every item
// without one for the Quevane queue's writers (identifyEveryItem), logged;
// nothing else of the file changes, and a read alone writes nothing. The
// store alone keeps an item without one as it stands.
TEST_F(QueueFiles, ARepeatedIdentifierIsGivenAwayOnceByTheFirstWrite) {
  const std::string text = itemText("a", "X") + itemText("none") + itemText("c", "X") + itemText("d", "d") +
                           itemText("e", "d") + itemText("f", "X");
  struct Case {
    const char* name;
    bool history;
  } cases[] = {{"the queue's commit", false}, {"the history's rewrite", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.history ? historyPath : queuePath;
    ASSERT_TRUE(testhome::writeFile(historyPath, ""));
    ASSERT_TRUE(testhome::writeFile(queuePath, ""));
    ASSERT_TRUE(testhome::writeFile(path, text));
    std::unique_ptr<TarkuPISSRenderQueue> file(c.history ? new TarkuPISSRenderQueueHistory()
                                                         : new TarkuPISSRenderQueue());
    {
      std::unique_ptr<TarkuPISSRenderQueue> plain(c.history ? new TarkuPISSRenderQueueHistory()
                                                            : new TarkuPISSRenderQueue());
      ASSERT_EQ(1, plain->StartTransaction());
      EXPECT_EQ(3, plain->identitiesGiven()) << "the repeats alone";
      plain->CloseFileIfOpen();
    }
    file->identifyEveryItem();
    // A read writes nothing.
    ASSERT_EQ(1, file->StartTransaction());
    EXPECT_EQ(4, file->identitiesGiven());
    file->CloseFileIfOpen();
    EXPECT_EQ(text, testhome::readFile(path));
    std::vector<std::string> seen;  // as decide sees them
    if (c.history) {
      auto* history = static_cast<TarkuPISSRenderQueueHistory*>(file.get());
      TarkuPISSHistoryReadPoint point;
      bool whole = false, followed = true;
      ASSERT_EQ(1, history->ReadNewItems(&point, [](TarkuPISSRenderQueueItem&, int, uint64_t) {}, &whole));
      int changed = -1;
      ASSERT_EQ(1, history->RewriteEachItem(
                       [&](TarkuPISSRenderQueueItem& item, int) {
                         char* v = nullptr;
                         seen.push_back(item.GetItem(&v, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && v ? v
                                                                                                               : "");
                         free(v);
                         return TarkuPISSRenderQueueHistory::kKeepItem;
                       },
                       nullptr, &changed, &point, nullptr, &followed));
      EXPECT_EQ(0, changed) << "the caller changed nothing";
      EXPECT_EQ(4, history->identitiesGiven());
      EXPECT_FALSE(followed) << "a list's rows name the old identifiers: it reads the file whole next";
    } else {
      ASSERT_EQ(1, file->StartTransaction());
      ASSERT_EQ(1, file->Commit());
    }
    // What was written: the same items, in order, each with an identifier of
    // its own; the first carriers keep theirs.
    ASSERT_EQ(1, file->StartTransaction());
    file->CloseFileIfOpen();
    EXPECT_EQ(0, file->identitiesGiven());
    std::vector<std::string> uids;
    file->PrepareRenderQueueList();
    while (TarkuPISSRenderQueueItem* item = file->GetNextRenderQueueItemInList()) {
      char* v = nullptr;
      uids.push_back(item->GetItem(&v, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && v ? v : "");
      free(v);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "none", "c", "d", "e", "f"}), namesIn(file.get()));
    ASSERT_EQ(6u, uids.size());
    EXPECT_EQ("X", uids[0]);
    EXPECT_EQ("d", uids[3]);
    EXPECT_EQ(6u, std::set<std::string>(uids.begin(), uids.end()).size());
    for (size_t i : {1, 2, 4, 5}) EXPECT_EQ(32u, uids[i].size()) << i;
    if (c.history) {
      EXPECT_EQ(uids, seen) << "decide sees each item's own";
    }
    std::string expected;
    const char* names[] = {"a", "none", "c", "d", "e", "f"};
    for (size_t i = 0; i < 6; ++i) {
      if (i != 1) {
        expected += itemText(names[i], uids[i]);
        continue;
      }
      // An item without one gets it after its records.
      std::string none = itemText(names[i]);
      none.insert(none.find("\t{\n"), "\tKeyValuePair string\tQVQItemUID " + uids[i] + "\n");
      expected += none;
    }
    if (!c.history) {
      // A commit writes each item as the store writes it.
      EXPECT_EQ(6u, storetest::countOf(testhome::readFile(path), "QVQItemUID"));
    } else {
      EXPECT_EQ(expected, testhome::readFile(path));
    }
    const std::string written = log();
    EXPECT_NE(std::string::npos, written.find("item 2 of '" + path + "' had no identifier; it is given its own, " +
                                              uids[1]))
        << written;
    EXPECT_NE(std::string::npos, written.find("item 3 of '" + path +
                                              "' carried the identifier X of an item before it; it is given its own, " +
                                              uids[2]))
        << written;
  }
}

}  // namespace
