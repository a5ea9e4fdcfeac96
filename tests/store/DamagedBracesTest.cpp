// A queue file whose item misses a brace, or holds a stray one: every
// reader (the queue's load, the history's, a streamed rewrite) either
// takes each item whole, with its own records and output modules, none
// joined to the next one and none lost, or refuses the file, says why, and
// leaves it as it is.
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"

namespace {

using storetest::StoreTest;

using QueueBraces = storetest::QueueFilesTest;

std::string module(const std::string& path) {
  return "\t\t{\n\t\t\tOutputSettings string\tOutputToPath " + path + "\n\t\t}\n";
}

// A whole item named name with one module per path.
std::string itemText(const std::string& name, const std::vector<std::string>& paths) {
  std::string text = "{\n\tKeyValuePair string\tName " + name + "\n\tKeyValuePair string\tQVQItemUID u-" + name +
                     "\n\tDynamicKVP string\tStatus Queued\n\t{\n";
  for (const std::string& p : paths) text += module(p);
  return text + "\t}\n}\n";
}

// What a reader made of an item: its name, status and identifier (its own
// records) and its modules' paths.
struct Seen {
  std::string name;
  std::vector<std::string> paths;
  std::string status = "Queued", uid = "u-" + name;
  bool operator==(const Seen& o) const {
    return name == o.name && paths == o.paths && status == o.status && uid == o.uid;
  }
};

void PrintTo(const Seen& s, std::ostream* out) { *out << s.name << "[" << s.status << " " << s.uid << "]"; }

std::string recordOf(TarkuPISSRenderQueueItem& item, const char* section, const char* key) {
  char* text = nullptr;
  const std::string value = item.GetItem(&text, section, key) && text ? text : "?";
  free(text);
  return value;
}

Seen seenOf(TarkuPISSRenderQueueItem& item) {
  Seen seen;
  seen.name = recordOf(item, "KeyValuePair", "Name");
  seen.status = recordOf(item, "DynamicKVP", "Status");
  seen.uid = recordOf(item, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY);
  item.PrepareOuputModuleList();
  while (TarkuPISSRenderQueueItemOutputModule* m = item.GetNextOutputModuleInList()) {
    char* path = nullptr;
    seen.paths.push_back(m->GetItem(&path, "OutputSettings", "OutputToPath") && path ? path : "-");
    free(path);
  }
  return seen;
}

std::vector<Seen> seenIn(TarkuPISSRenderQueue* file) {
  std::vector<Seen> out;
  file->PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* item = file->GetNextRenderQueueItemInList()) out.push_back(seenOf(*item));
  return out;
}

std::string show(const std::vector<Seen>& items) {
  std::string out;
  for (const Seen& s : items) {
    out += s.name + "[" + s.status + " " + s.uid + "](";
    for (const std::string& p : s.paths) out += p + " ";
    out += ") ";
  }
  return out;
}

TEST_F(QueueBraces, AMissingOrStrayBraceNeverJoinsTwoItems) {
  const std::string name = "\tKeyValuePair string\tName a\n", uid = "\tKeyValuePair string\tQVQItemUID u-a\n",
                    status = "\tDynamicKVP string\tStatus Queued\n";
  const std::string head = "{\n" + name + uid + status + "\t{\n";
  const std::string a0 = module("/out/a0.mov"), a1 = module("/out/a1.mov");
  const std::string open0 = "\t\t{\n\t\t\tOutputSettings string\tOutputToPath /out/a0.mov\n";
  const std::string open1 = "\t\t{\n\t\t\tOutputSettings string\tOutputToPath /out/a1.mov\n";
  const std::string b = itemText("b", {"/out/b0.mov"}), c = itemText("c", {"/out/c0.mov", "/out/c1.mov"});
  struct Case {
    const char* what;
    std::string damaged;  // item a, damaged
    bool last;            // a stands last in the file (else first, before b and c)
    const char* why;      // why the file is refused; null when every item is taken
  } cases[] = {
      {"an item without its '}'", head + a0 + a1 + "\t}\n", false, nullptr},
      {"an item and its module block without '}'", head + a0 + a1, false,
       "its item 1 has no closing '}' and its output modules are not closed"},
      {"the last item without its '}'", head + a0 + a1 + "\t}\n", true,
       "its item 3 has no closing '}' before the end of the file"},
      {"a module block without its '}'", head + a0 + a1 + "}\n", false, nullptr},
      {"a module without '}' before the next", head + open0 + a1 + "\t}\n}\n", false, nullptr},
      {"the last module without '}'", head + a0 + open1 + "\t}\n}\n", false, nullptr},
      {"the last module and the block without '}'", head + a0 + open1 + "}\n", false, nullptr},
      {"a module without its '{'", head + "\t\t\tOutputSettings string\tOutputToPath /out/a0.mov\n\t\t}\n" + a1 +
                                       "\t}\n}\n",
       false, nullptr},
      {"a stray '{' before the modules", head + "\t\t{\n" + a0 + a1 + "\t}\n}\n", false, nullptr},
      {"a stray '{' after the modules", head + a0 + a1 + "\t\t{\n\t}\n}\n", false, nullptr},
      {"a stray '{' between the modules", head + a0 + "\t\t{\n" + a1 + "\t}\n}\n", false, nullptr},
      {"a stray '}' in the item", head + a0 + a1 + "\t}\n\t}\n}\n", false, "its item 1 has a '}' that closes nothing"},
      {"a '{' at column 0 inside a module", head + "\t\t{\n{\n\t\t\tOutputSettings string\tOutputToPath /out/a0.mov\n"
                                                   "\t\t}\n" + a1 + "\t}\n}\n",
       false, "its item 1 has no closing '}' and its output modules are not closed"},
      {"a blank line inside a module", head + open0 + "\n\t\t}\n" + a1 + "\t}\n}\n", false,
       "its item 1 has a blank line"},
      // A stray "{" among the item's records: they stay its own.
      {"a stray '{' right after the item's '{'", "{\n\t{\n" + name + uid + status + "\t{\n" + a0 + a1 + "\t}\n}\n",
       false, nullptr},
      {"a stray '{' between its records", "{\n" + name + "\t{\n" + uid + status + "\t{\n" + a0 + a1 + "\t}\n}\n",
       false, nullptr},
      {"a stray '{' after its records", "{\n" + name + uid + status + "\t{\n" + head.substr(head.size() - 3) + a0 +
                                           a1 + "\t}\n}\n",
       false, nullptr},
      {"its records inside its module block", "{\n\t{\n" + name + uid + status + a0 + a1 + "\t}\n}\n", false, nullptr},
      {"the last item with a stray '{' between its records",
       "{\n" + name + uid + "\t{\n" + status + "\t{\n" + a0 + a1 + "\t}\n}\n", true, nullptr},
  };
  const Seen seenA{"a", {"/out/a0.mov", "/out/a1.mov"}}, seenB{"b", {"/out/b0.mov"}},
      seenC{"c", {"/out/c0.mov", "/out/c1.mov"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string text = k.last ? b + c + k.damaged : k.damaged + b + c;
    const std::vector<Seen> all = k.last ? std::vector<Seen>{seenB, seenC, seenA} : std::vector<Seen>{seenA, seenB, seenC};
    for (const std::string& path : {queuePath, historyPath}) {
      SCOPED_TRACE(path);
      const bool history = path == historyPath;
      auto load = [&]() -> std::unique_ptr<TarkuPISSRenderQueue> {
        if (history) return std::unique_ptr<TarkuPISSRenderQueue>(new TarkuPISSRenderQueueHistory());
        return std::unique_ptr<TarkuPISSRenderQueue>(new TarkuPISSRenderQueue());
      };
      unlink(historyPath.c_str());
      ASSERT_TRUE(testhome::writeFile(path, text));
      const std::string refusal = k.why ? "'" + path + "' is not read: " + k.why + "; it is left as it is" : "";
      {
        // The load and the commit.
        std::unique_ptr<TarkuPISSRenderQueue> file = load();
        EXPECT_EQ(k.why ? 0 : 1, file->StartTransaction());
        EXPECT_EQ(refusal, file->refusal());
        if (!k.why) {
          EXPECT_EQ(all, seenIn(file.get())) << show(seenIn(file.get()));
        }
        EXPECT_EQ(k.why ? 0 : 1, file->Commit());
      }
      if (k.why) {
        EXPECT_EQ(text, testhome::readFile(path));
      } else {
        std::unique_ptr<TarkuPISSRenderQueue> again = load();
        ASSERT_EQ(1, again->StartTransaction());
        EXPECT_EQ(all, seenIn(again.get())) << show(seenIn(again.get()));
        again->CloseFileIfOpen();
      }
      if (!history) continue;
      // The streamed rewrite of the file as it was: each item removed in
      // turn, named by its identifier, leaves the others whole, the damaged
      // one too, which goes by its own identifier.
      ASSERT_TRUE(testhome::writeFile(path, text));
      std::vector<Seen> left = all;
      for (const std::string gone : {"b", "a", "c"}) {
        SCOPED_TRACE(gone);
        TarkuPISSRenderQueueHistory rewrite;
        int changed = 0;
        const int done = rewrite.RewriteEachItem(
            [&](TarkuPISSRenderQueueItem& identity, int) {
              char* uid = nullptr;
              const bool drop = identity.GetItem(&uid, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && uid &&
                                uid == "u-" + gone;
              free(uid);
              return drop ? TarkuPISSRenderQueueHistory::kDropItem : TarkuPISSRenderQueueHistory::kKeepItem;
            },
            nullptr, &changed);
        if (k.why) {
          EXPECT_EQ(0, done);
          EXPECT_EQ(refusal, rewrite.refusal());
          EXPECT_EQ(text, testhome::readFile(path));
          continue;
        }
        ASSERT_EQ(1, done);
        EXPECT_EQ(1, changed);
        for (size_t i = 0; i < left.size(); ++i)
          if (left[i].name == gone) left.erase(left.begin() + static_cast<long>(i));
        std::vector<Seen> listed;
        TarkuPISSRenderQueueHistory list;
        EXPECT_EQ(1, list.ReadEachItem([&](TarkuPISSRenderQueueItem& item, int) { listed.push_back(seenOf(item)); }));
        EXPECT_EQ(left, listed) << show(listed);
      }
    }
  }
}

// What a hand edit in an editor does to an item: lines set in with spaces
// (the whole file re-indented, or one line set back by hand) beside a stray
// "{", line ends of CR LF, two items whose "}" and "{" were cut. Each item
// keeps its status and identifier through the load, a commit, a streamed
// rewrite that removes each item in turn and a move to the history, or the
// file is refused, told where, and left as it is.
TEST_F(QueueBraces, AHandEditNeverHidesJoinsOrLosesAnItem) {
  // Item a with the blanks given, as an editor would write it.
  auto itemIn = [](const std::string& in, const std::string& name) {
    return "{\n" + in + "KeyValuePair string\tName " + name + "\n" + in + "KeyValuePair string\tQVQItemUID u-" + name +
           "\n" + in + "DynamicKVP string\tStatus Queued\n" + in + "{\n" + in + in + "{\n" + in + in + in +
           "OutputSettings string\tOutputToPath /out/" + name + "0.mov\n" + in + in + "}\n" + in + "}\n}\n";
  };
  auto crlf = [](const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
  };
  const std::string name = "\tKeyValuePair string\tName a\n", uid = "\tKeyValuePair string\tQVQItemUID u-a\n",
                    status = "\tDynamicKVP string\tStatus Queued\n";
  const std::string block = "\t{\n" + module("/out/a0.mov") + "\t}\n";
  const std::string b = itemText("b", {"/out/b0.mov"}), c = itemText("c", {"/out/c0.mov", "/out/c1.mov"});
  const std::string spaced = itemIn("    ", "a");
  struct Case {
    const char* what;
    std::string text;  // the whole file: items a, b and c in that order unless told
    const char* why;   // why the file is refused; null when every item is taken
  } cases[] = {
      {"re-indented with spaces, a stray '\\t{' among its records",
       "{\n    KeyValuePair string\tName a\n\t{\n" + spaced.substr(spaced.find("    KeyValuePair string\tQVQ")) + b + c,
       nullptr},
      {"re-indented with two spaces, a stray '\\t{' before its status",
       [&] {
         const std::string two = itemIn("  ", "a");
         const size_t at = two.find("  DynamicKVP");
         return two.substr(0, at) + "\t{\n" + two.substr(at);
       }() + b + c,
       nullptr},
      {"its status set back with spaces after a stray '\\t{'",
       "{\n" + name + uid + "\t{\n    DynamicKVP string\tStatus Queued\n" + block + "}\n" + b + c, nullptr},
      {"its status set back with spaces, the stray '{' at the block's place",
       "{\n" + name + uid + "\t{\n        DynamicKVP string\tStatus Queued\n" + block + "}\n" + b + c, nullptr},
      {"its status line ending in CR LF", "{\n" + name + uid + "\tDynamicKVP string\tStatus Queued\r\n" + block + "}\n" +
                                              b + c,
       nullptr},
      {"its '{' and '}' ending in CR LF", "{\r\n" + name + uid + status + block + "}\r\n" + b + c, nullptr},
      {"a whole CR LF file", crlf("{\n" + name + uid + status + block + "}\n" + b + c), nullptr},
      {"a CR LF file with a stray '\\t{' among its records",
       crlf("{\n" + name + "\t{\n" + uid + status + block + "}\n" + b + c), nullptr},
      {"a stray '\\t{' after its last module",
       "{\n" + name + uid + status + "\t{\n" + module("/out/a0.mov") + "\t{\n\t}\n}\n" + b + c, nullptr},
      {"a stray '\\t{' after its module block", "{\n" + name + uid + status + block + "\t{\n}\n" + b + c, nullptr},
      {"its '}' and b's '{' cut", "{\n" + name + uid + status + block + b.substr(2) + c,
       "its item 1 runs into the next item at line 10 (records repeating its own, then a second output-module "
       "block): its '}' and the next item's '{' are missing"},
      {"b's '}' and c's '{' cut, in CR LF", crlf("{\n" + name + uid + status + block + "}\n" +
                                                  b.substr(0, b.size() - 2) + c.substr(2)),
       "its item 2 runs into the next item at line 20 (records repeating its own, then a second output-module "
       "block): its '}' and the next item's '{' are missing"},
  };
  const Seen seenA{"a", {"/out/a0.mov"}}, seenB{"b", {"/out/b0.mov"}}, seenC{"c", {"/out/c0.mov", "/out/c1.mov"}};
  const std::vector<Seen> all{seenA, seenB, seenC};
  // A "\r" that ends a value would be read back as part of the line end:
  // no writer takes such a value.
  {
    TarkuPISSRenderQueueItem item;
    EXPECT_EQ(0, item.Add("KeyValuePair", "Name", "a\r"));
    EXPECT_EQ(1, item.Add("KeyValuePair", "Name", "a\rb"));
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The load and a commit of the queue, then the queue read again.
    ASSERT_TRUE(testhome::writeFile(queuePath, k.text));
    unlink(historyPath.c_str());
    {
      TarkuPISSRenderQueue queue;
      EXPECT_EQ(k.why ? 0 : 1, queue.StartTransaction());
      EXPECT_EQ(k.why ? "'" + queuePath + "' is not read: " + k.why + "; it is left as it is" : "", queue.refusal());
      if (!k.why) {
        EXPECT_EQ(all, seenIn(&queue)) << show(seenIn(&queue));
      }
      EXPECT_EQ(k.why ? 0 : 1, queue.Commit());
    }
    if (k.why) {
      EXPECT_EQ(k.text, testhome::readFile(queuePath));
    } else {
      const std::string committed = testhome::readFile(queuePath);
      EXPECT_EQ(std::string::npos, committed.find('\r')) << "a commit writes line ends of LF";
      TarkuPISSRenderQueue again;
      ASSERT_EQ(1, again.StartTransaction());
      EXPECT_EQ(all, seenIn(&again)) << show(seenIn(&again));
      again.CloseFileIfOpen();
    }
    // A move of a to the history from the file as it was.
    ASSERT_TRUE(testhome::writeFile(queuePath, k.text));
    unlink(historyPath.c_str());
    {
      TarkuPISSRenderQueue queue;
      if (!k.why) {
        ASSERT_EQ(1, queue.StartTransaction());
        EXPECT_EQ(1, queue.MoveRenderQueueItemToHistory(1)) << queue.whyNotMoved();
        EXPECT_EQ(1, queue.Commit());
        TarkuPISSRenderQueue left;
        ASSERT_EQ(1, left.StartTransaction());
        EXPECT_EQ((std::vector<Seen>{seenB, seenC}), seenIn(&left)) << show(seenIn(&left));
        left.CloseFileIfOpen();
        std::vector<Seen> moved;
        TarkuPISSRenderQueueHistory list;
        EXPECT_EQ(1, list.ReadEachItem([&](TarkuPISSRenderQueueItem& item, int) { moved.push_back(seenOf(item)); }));
        EXPECT_EQ(std::vector<Seen>{seenA}, moved) << show(moved);
      } else {
        EXPECT_EQ(0, queue.StartTransaction());
        EXPECT_EQ(k.text, testhome::readFile(queuePath));
      }
    }
    // The history holding the file as it was: Quevane's Remove of each
    // item in turn (a streamed rewrite that drops it) leaves the others.
    ASSERT_TRUE(testhome::writeFile(historyPath, k.text));
    std::vector<Seen> left = all;
    for (const std::string gone : {"a", "c", "b"}) {
      SCOPED_TRACE(gone);
      TarkuPISSRenderQueueHistory rewrite;
      int changed = 0;
      const int done = rewrite.RewriteEachItem(
          [&](TarkuPISSRenderQueueItem& identity, int) {
            return recordOf(identity, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) == "u-" + gone
                       ? TarkuPISSRenderQueueHistory::kDropItem
                       : TarkuPISSRenderQueueHistory::kKeepItem;
          },
          nullptr, &changed);
      if (k.why) {
        EXPECT_EQ(0, done);
        EXPECT_EQ("'" + historyPath + "' is not read: " + k.why + "; it is left as it is", rewrite.refusal());
        EXPECT_EQ(k.text, testhome::readFile(historyPath));
        break;
      }
      ASSERT_EQ(1, done);
      EXPECT_EQ(1, changed);
      for (size_t i = 0; i < left.size(); ++i)
        if (left[i].name == gone) left.erase(left.begin() + static_cast<long>(i));
      std::vector<Seen> listed;
      TarkuPISSRenderQueueHistory list;
      EXPECT_EQ(1, list.ReadEachItem([&](TarkuPISSRenderQueueItem& item, int) { listed.push_back(seenOf(item)); }));
      EXPECT_EQ(left, listed) << show(listed);
    }
  }
}

}  // namespace
