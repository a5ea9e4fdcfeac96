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

}  // namespace
