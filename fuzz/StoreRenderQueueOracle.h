// The oracle of the Quevane queue files' reader ("RQ.txt",
// "RQ-History.txt"): for any text, what the store's readers make of it is
// checked against a reference split of the text into items, made here line
// by line from the grammar (TarkuPISSRenderQueue.h) without the store's
// code:
//  - a file the reader takes keeps every item: as many items as the
//    reference finds, in their order, each with the content lines of its
//    own (records, lines kept as they stood) and none of another's, and
//    each line that stands where the item's own records stand (before its
//    module block, or no deeper than its records nor one tab in and outside
//    any module before any "}" in an indented item) among the item's own
//    lines, never moved into a module block; a load and a commit, and a streamed rewrite that keeps,
//    writes or drops items, keep every other item as it was read;
//  - a file the reader does not take is refused with its reason, and no
//    commit or rewrite changes a byte of it;
//  - a file the reference finds well formed (as the store writes it) is
//    taken, and one it finds broken where no reader may guess (a line
//    outside any item, a blank line or the file's end inside an item, two
//    items run together: records repeating the item's own after its module
//    block, then a second module block) is refused;
//  - a line ends at "\n" or at "\r\n", and the item's own lines are those
//    that stand, in columns (a tab to the next multiple of 8), no deeper
//    than its own records, whatever blanks set them in.
// Used by the fuzz target store_render_queue and by the store's tests,
// which replay the target's seed corpus through it.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"

namespace queueoracle {

// --- the reference split --------------------------------------------------

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

inline bool blankChar(char c) { return c == ' ' || c == '\t'; }

// The line without the "\r" that end it (an editor's CR LF).
inline std::string withoutCR(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && line[end - 1] == '\r') --end;
  return line.substr(0, end);
}

// Where a line's blanks set it in, in columns, a tab reaching the next
// multiple of 8.
inline size_t columns(const std::string& line) {
  size_t width = 0;
  for (char c : line) {
    if (c == ' ') ++width;
    else if (c == '\t') width = (width / 8 + 1) * 8;
    else break;
  }
  return width;
}

inline bool blankLine(const std::string& line) {
  for (char c : line)
    if (!blankChar(c)) return false;
  return true;
}

// '{' or '}' when the line is that brace between blanks, else 0; *margin
// when it stands at column 0.
inline char braceLine(const std::string& line, bool* margin) {
  size_t first = 0;
  while (first < line.size() && blankChar(line[first])) ++first;
  if (first == line.size() || (line[first] != '{' && line[first] != '}')) return 0;
  for (size_t i = first + 1; i < line.size(); ++i)
    if (!blankChar(line[i])) return 0;
  *margin = first == 0;
  return line[first];
}

// What names a content line, whatever a reader makes of its value: its
// first word and its third (the section and the key of a record), or the
// whole line without its indentation when it has fewer words.
inline std::string signature(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size() && words.size() < 3) {
    while (at < line.size() && blankChar(line[at])) ++at;
    if (at == line.size()) break;
    size_t end = at;
    while (end < line.size() && !blankChar(line[end])) ++end;
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  if (words.size() < 3) {
    size_t first = 0;
    while (first < line.size() && blankChar(line[first])) ++first;
    return "line:" + line.substr(first);
  }
  return "record:" + words[0] + "\x01" + words[2];
}

struct RefItem {
  std::vector<std::string> content;  // signatures, in order
  std::vector<std::string> own;      // signatures of the lines at the item's own level
  std::vector<std::string> top;      // signatures of the lines outside its module block
  bool clean = true;  // as the store writes an item
  std::vector<std::vector<std::string>> modules;  // each module's signatures (clean items)
};

struct Reference {
  std::vector<RefItem> items;
  bool mustRefuse = false;  // broken where no reader may guess, or two items run together
  bool wellFormed = true;   // every item as the store writes one
};

// Splits text into items: an item opens at a "{" line at column 0;
// its own braces stand at column 0 and a "{" or "}" at column 0 inside it
// bounds it, unless its lines all stand at column 0 (then its braces pair).
// A line ends at "\n" or "\r\n".
inline Reference referenceSplit(const std::string& text) {
  Reference ref;
  const std::vector<std::string> raw = splitLines(text);
  std::vector<std::string> lines;
  for (const std::string& l : raw) lines.push_back(withoutCR(l));
  size_t i = 0;
  while (i < lines.size()) {
    const std::string& line = lines[i];
    if (raw[i].size() > kPISSMaxLineBytes) ref.wellFormed = false;
    if (blankLine(line)) {
      ++i;
      continue;
    }
    bool margin = false;
    if (braceLine(line, &margin) != '{' || !margin) {
      ref.mustRefuse = true;  // a line outside any item
      return ref;
    }
    RefItem item;
    if (line != "{") item.clean = false;
    std::vector<std::string> module;
    enum { kUnknown, kFlat, kIndented } form = kUnknown;
    int depth = 0, blocks = 0;
    bool closed = false, closing = false;  // closing: a "}" inside the item seen
    // Where the item's own records stand (columns): the deepest of those
    // before any brace inside it, else its first module block's "{".
    size_t ownWidth = 0;
    bool ownSeen = false;
    // Two items run together (the first one's "}" and the next one's "{"
    // cut): after the first module block closed, records repeating the
    // item's own, then a second module block. Told for sure where the item
    // up to its block's end stands as the store writes it (elsewhere a
    // reader may pair its braces otherwise).
    std::vector<std::string> ownRecords;
    bool blockClosed = false, repeats = false, cleanBlock = false;
    ++i;
    for (; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (raw[i].size() > kPISSMaxLineBytes) item.clean = false;
      if (blankLine(l)) {
        ref.mustRefuse = true;
        return ref;
      }
      bool m = false;
      const char brace = braceLine(l, &m);
      const bool indented = brace ? !m : blankChar(l[0]);
      if (indented) {
        if (form == kFlat) {
          ref.mustRefuse = true;
          return ref;
        }
        form = kIndented;
      }
      if (brace == '{' && m && form == kIndented) {
        item.clean = false;  // the item's "}" is missing: the next item starts here
        break;
      }
      if (brace == '}' && m && form != kFlat) {
        if (depth != 0 || l != "}") item.clean = false;
        closed = true;
        ++i;
        break;
      }
      if (brace == '{') {
        if (depth == 0 && blocks == 0 && !ownSeen) ownWidth = columns(l);
        ownSeen = true;
        if (depth == 0 && blockClosed && cleanBlock && repeats && form == kIndented) {
          ref.mustRefuse = true;
          return ref;
        }
        if (m) form = kFlat;
        if (form == kFlat) item.clean = false;
        static const char* const kOpens[] = {"\t{", "\t\t{"};
        if (depth > 1 || l != kOpens[depth]) item.clean = false;
        if (depth == 0 && ++blocks > 1) item.clean = false;
        if (depth == 1) module.clear();
        ++depth;
        continue;
      }
      if (brace == '}') {
        closing = true;
        if (depth == 0) {
          if (m) {
            closed = true;
            ++i;
            break;
          }
          // A "}" that closes nothing. Counted braces tell it only before
          // any brace inside the item, or in an item without indentation:
          // inside an indented one, a reader pairs the braces by their
          // indentation.
          item.clean = false;
          if (blocks == 0 || form == kFlat) {
            ref.mustRefuse = true;
            return ref;
          }
          continue;
        }
        static const char* const kCloses[] = {"", "\t}", "\t\t}"};
        if (depth > 2 || l != kCloses[depth]) item.clean = false;
        if (depth == 2) item.modules.push_back(module);
        if (--depth == 0 && blocks == 1) {
          blockClosed = true;
          cleanBlock = item.clean;
        }
        continue;
      }
      if (depth == 1 || !indented) item.clean = false;
      item.content.push_back(signature(l));
      // The item's own lines: before any brace inside it; in an item
      // without indentation, those outside its module block; in an indented
      // one, also those standing where the store writes an item's records
      // (one blank in), outside any module, whatever stray "{" stands
      // before them (a module's lines stand deeper), up to the first "}"
      // inside it (after which the braces no longer tell a module's lines
      // by their count).
      if (depth == 0 && blocks == 0 && indented) {
        ownWidth = std::max(ownWidth, columns(l));
        ownSeen = true;
      }
      const size_t indent = columns(l);
      const bool own = form == kIndented ? (depth == 0 && blocks == 0) ||
                                               (depth <= 1 && indent != 0 && indent <= std::min<size_t>(ownWidth, 8) &&
                                                !closing)
                                         : depth == 0;
      if (own) item.own.push_back(signature(l));
      const std::string sig = signature(l);
      if (sig.compare(0, 7, "record:") == 0) {
        if (own && !blockClosed) ownRecords.push_back(sig);
        if (depth == 0 && blockClosed && std::find(ownRecords.begin(), ownRecords.end(), sig) != ownRecords.end())
          repeats = true;
      }
      if (depth == 0) item.top.push_back(signature(l));
      if (depth == 2) module.push_back(signature(l));
    }
    if (!closed && i >= lines.size()) {
      ref.mustRefuse = true;  // the file ends inside the item
      return ref;
    }
    if (!item.clean) ref.wellFormed = false;
    ref.items.push_back(item);
  }
  return ref;
}

inline std::string written(const TarkuPISSRenderQueueItem& item) {
  std::string text;
  item.write(&text);
  return text;
}

// The item as the store writes it with the value of each identifier record
// ("QVQItemUID") left out: a load or a rewrite gives an item that repeats
// an identifier a fresh one, so two readers of one text agree on every
// line but that value (identityRule checks the values).
inline std::string masked(const std::string& written) {
  std::string out;
  for (const std::string& line : splitLines(written)) {
    size_t at = 0, word = 0, end = 0;
    while (word < 3) {
      while (at < line.size() && blankChar(line[at])) ++at;
      if (at == line.size()) break;
      end = at;
      while (end < line.size() && !blankChar(line[end])) ++end;
      if (++word == 3) break;
      at = end;
    }
    if (word == 3 && line.compare(at, end - at, TARKU_PISS_RQ_UID_KEY) == 0)
      out += line.substr(0, end) + " <identifier>\n";
    else
      out += line + "\n";
  }
  return out;
}

inline std::vector<std::string> masked(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) out.push_back(masked(item));
  return out;
}

// The item's identifier as the store reads it; empty when it has none.
inline std::string identifierOf(TarkuPISSRenderQueueItem& item) {
  char* value = nullptr;
  std::string uid;
  if (item.GetItem(&value, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && value) uid = value;
  free(value);
  return uid;
}

inline bool freshIdentifier(const std::string& uid) {
  if (uid.size() != 32) return false;
  for (char c : uid)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The identity rule (TarkuPISSRenderQueue.h) between the identifiers a
// reader found that gives none (before, the file's own, in file order)
// and those another reader or a rewrite left (after; dropped names the
// place in before of an item the rewrite left out, or -1): no two items
// share one; an item without one keeps none (nothing here asks for every
// item to be identified); the first item carrying an identifier keeps it;
// each later one carries a fresh one. Empty when it holds.
inline std::string identityRule(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                int dropped, const char* reader) {
  if (after.size() + (dropped >= 0 ? 1 : 0) != before.size())
    return std::string(reader) + ": another number of identifiers than items";
  std::vector<std::string> seen, kept;
  for (size_t i = 0, j = 0; i < before.size(); ++i) {
    const bool repeat = !before[i].empty() && std::find(seen.begin(), seen.end(), before[i]) != seen.end();
    if (!before[i].empty()) seen.push_back(before[i]);
    if (static_cast<int>(i) == dropped) continue;
    const std::string& now = after[j++];
    const std::string which = std::string(reader) + ": item " + std::to_string(i + 1);
    if (before[i].empty() != now.empty()) return which + " gained or lost its identifier";
    if (!repeat && now != before[i]) return which + " lost the identifier no item before it carries";
    if (repeat && (now == before[i] || !freshIdentifier(now)))
      return which + " repeats the identifier of an item before it and is not given a fresh one";
    if (!now.empty() && std::find(kept.begin(), kept.end(), now) != kept.end())
      return which + " shares its identifier with another item";
    kept.push_back(now);
  }
  return std::string();
}

inline bool repeatsIdentifier(const std::vector<std::string>& uids) {
  for (size_t i = 0; i < uids.size(); ++i)
    if (!uids[i].empty() && std::find(uids.begin(), uids.begin() + static_cast<long>(i), uids[i]) != uids.begin() + static_cast<long>(i))
      return true;
  return false;
}

inline bool sameContent(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

inline std::string readAll(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

inline bool writeAll(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = text.empty() || fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// --- the checks -----------------------------------------------------------

// Checks the items a reader took (as the store writes them) against the
// reference; empty when they agree, else what differs. Each item holds
// the lines of its own; an item as the store writes one has its output
// modules in their order, each with its own lines.
inline std::string compare(const Reference& ref, const std::vector<std::string>& items, const char* reader) {
  if (items.size() != ref.items.size())
    return std::string(reader) + ": " + std::to_string(items.size()) + " items, the reference has " +
           std::to_string(ref.items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string which = std::string(reader) + ": item " + std::to_string(i + 1);
    const Reference own = referenceSplit(items[i]);
    if (own.items.size() != 1 || own.mustRefuse) return which + " is not written as one whole item";
    if (!sameContent(own.items[0].content, ref.items[i].content))
      return which + " holds other lines than the reference's";
    // Each of the item's own lines stays its own: none is taken into a
    // module block (where the item's records would no longer be found).
    // The store writes an item's own lines before its module block.
    std::vector<std::string> held = own.items[0].top;
    for (const std::string& line : ref.items[i].own) {
      auto at = std::find(held.begin(), held.end(), line);
      if (at == held.end()) return which + ": its own line " + line + " is no longer the item's own";
      held.erase(at);
    }
    if (!ref.items[i].clean || !own.items[0].clean) continue;
    const std::vector<std::vector<std::string>>& modules = own.items[0].modules;
    if (modules.size() != ref.items[i].modules.size()) return which + " has another number of output modules";
    for (size_t m = 0; m < modules.size(); ++m)
      if (!sameContent(modules[m], ref.items[i].modules[m]))
        return which + ": its output module " + std::to_string(m + 1) + " holds other lines than the reference's";
  }
  return std::string();
}

inline bool toldRefusal(const std::string& refusal, const std::string& path) {
  const std::string head = "'" + path + "' is not read: ", tail = "; it is left as it is";
  return refusal.size() > head.size() + tail.size() && refusal.compare(0, head.size(), head) == 0 &&
         refusal.compare(refusal.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs the queue's and the history's readers over text (written to the
// queue file queuePath and the history historyPath) and checks them; empty
// when every check holds, else what failed.
inline std::string check(const std::string& text, const std::string& queuePath, const std::string& historyPath) {
  const Reference ref = referenceSplit(text);

  // The queue: a load and a commit (no history, so no item is left out as
  // moved).
  unlink(historyPath.c_str());
  if (!writeAll(queuePath, text)) return "cannot write the queue file";
  std::vector<std::string> loaded, loadedUids;
  bool taken = false;
  {
    TarkuPISSRenderQueue queue;
    taken = queue.StartTransaction() == 1;
    if (taken) {
      queue.PrepareRenderQueueList();
      while (TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList()) {
        loaded.push_back(written(*item));
        loadedUids.push_back(identifierOf(*item));
      }
      if (ref.mustRefuse) return "the queue's load took a file broken where no reader may guess";
      const std::string differs = compare(ref, loaded, "the queue's load");
      if (!differs.empty()) return differs;
      if (queue.Commit() != 1) return "the queue's commit failed";
    } else {
      if (ref.wellFormed && !ref.mustRefuse) return "the queue's load refused a well-formed file";
      if (!toldRefusal(queue.refusal(), queuePath)) return "the queue's refusal is not told: " + queue.refusal();
      if (queue.Commit() != 0) return "a commit replaced a refused queue file";
      if (readAll(queuePath) != text) return "the refused queue file changed";
    }
  }
  if (taken) {
    TarkuPISSRenderQueue again;
    if (again.StartTransaction() != 1) return "the committed queue is not taken again";
    std::vector<std::string> reread;
    again.PrepareRenderQueueList();
    while (TarkuPISSRenderQueueItem* item = again.GetNextRenderQueueItemInList()) reread.push_back(written(*item));
    again.CloseFileIfOpen();
    if (reread != loaded) return "the queue's items changed through a commit";
  }

  // The history: a list, a streamed rewrite that keeps every item, one
  // that writes every item again, and one that drops the first.
  if (!writeAll(historyPath, text)) return "cannot write the history file";
  // The history's list gives no identifier: it reads the file's own.
  std::vector<std::string> fileUids;
  auto list = [&](std::vector<std::string>* out, std::string* refusal) {
    TarkuPISSRenderQueueHistory history;
    const int read = history.ReadEachItem([&](TarkuPISSRenderQueueItem& item, int) {
      out->push_back(written(item));
      fileUids.push_back(identifierOf(item));
    });
    if (refusal) *refusal = history.refusal();
    if (read != 1) return std::string("refused");
    return compare(ref, *out, "the history's list");
  };
  std::vector<std::string> listed;
  std::string refusal;
  const std::string listing = list(&listed, &refusal);
  if (listing == "refused") {
    if (taken) return "the history's list refused what the queue's load took: " + refusal;
    if (!toldRefusal(refusal, historyPath)) return "the history's refusal is not told: " + refusal;
  } else if (!listing.empty()) {
    return listing;
  } else if (!taken) {
    return "the history's list took what the queue's load refused";
  } else if (masked(listed) != masked(loaded)) {
    return "the history's list and the queue's load read other items";
  } else {
    const std::string identities = identityRule(fileUids, loadedUids, -1, "the queue's load");
    if (!identities.empty()) return identities;
  }
  const bool repeats = repeatsIdentifier(fileUids);
  using History = TarkuPISSRenderQueueHistory;
  struct Rewrite {
    const char* what;
    History::ItemAction action;
    bool firstOnly;
  } rewrites[] = {{"keeps every item", History::kKeepItem, false},
                  {"writes every item", History::kWriteItem, false},
                  {"drops the first item", History::kDropItem, true}};
  for (const Rewrite& r : rewrites) {
    if (!writeAll(historyPath, text)) return "cannot write the history file";
    History history;
    int changed = -1;
    const int done = history.RewriteEachItem(
        [&](TarkuPISSRenderQueueItem&, int place) {
          return !r.firstOnly || place == 1 ? r.action : History::kKeepItem;
        },
        nullptr, &changed);
    const std::string after = readAll(historyPath);
    if (!taken) {
      if (done != 0) return std::string("a rewrite that ") + r.what + " took a refused file";
      if (!toldRefusal(history.refusal(), historyPath))
        return std::string("a rewrite's refusal is not told: ") + history.refusal();
      if (after != text) return std::string("a rewrite that ") + r.what + " changed a refused file";
      continue;
    }
    if (done != 1) return std::string("a rewrite that ") + r.what + " failed: " + history.refusal();
    // A rewrite that keeps every item writes the file only to give a
    // repeated identifier its own.
    if (r.action == History::kKeepItem && !repeats && (changed != 0 || after != text))
      return "a rewrite that keeps every item changed the file";
    if (r.action == History::kKeepItem && repeats && (changed != 0 || history.identitiesGiven() == 0))
      return "a rewrite that keeps every item of a file repeating an identifier did not give it a fresh one";
    std::vector<std::string> expected = loaded;
    const bool drops = r.action == History::kDropItem && !expected.empty();
    if (drops) expected.erase(expected.begin());
    std::vector<std::string> now, nowUids;
    History read;
    if (read.ReadEachItem([&](TarkuPISSRenderQueueItem& item, int) {
          now.push_back(written(item));
          nowUids.push_back(identifierOf(item));
        }) != 1)
      return std::string("the history a rewrite that ") + r.what + " wrote is refused: " + read.refusal();
    if (masked(now) != masked(expected)) return std::string("a rewrite that ") + r.what + " changed the other items";
    const std::string identities =
        identityRule(fileUids, nowUids, drops ? 0 : -1, (std::string("a rewrite that ") + r.what).c_str());
    if (!identities.empty()) return identities;
  }
  return std::string();
}

}  // namespace queueoracle
