/*
 * Reads and writes the text and integer records of queue items, and finds, removes or changes
 * items by identifier in the loaded queue and in the history. Text set through the helpers is
 * cleaned first, and 64-bit times are clamped before they are stored. A queue lookup walks the
 * loaded list; history edits call identifyEveryItem and then RewriteEachItem, whose callback
 * decides item by item. The lookups preset their out parameters to "not found", so an early return
 * leaves them defined. For the history functions the return value tells whether the file could be
 * processed, and the outcome tells whether an item was met.
 */
#include "TarkuQuevaneRecords.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

#include "Vexo_Logging.h"

namespace {

// Compares whole strings with strcmp, so case counts and a prefix does not match. A null status
// belongs to no group, which lets a caller pass on a missing value.
bool isOneOf(const char* status, std::initializer_list<const char*> values) {
  if (!status) return false;
  for (const char* v : values)
    if (strcmp(status, v) == 0) return true;
  return false;
}

// The store reads lines of at most 1023 characters.
const size_t kMaxRecordLine = 1023;

}  // namespace

bool TarkuQVQIsWaitingStatus(const char* status) {
  return isOneOf(status, {TARKU_QVQ_STATUS_QUEUED, TARKU_QVQ_STATUS_RENDERING, TARKU_QVQ_STATUS_PAUSED,
                          TARKU_QVQ_STATUS_QUEUED_EXTERNAL});
}

bool TarkuQVQIsFinishedStatus(const char* status) {
  return isOneOf(status, {TARKU_QVQ_STATUS_DONE, TARKU_QVQ_STATUS_ERROR, TARKU_QVQ_STATUS_USER_STOPPED});
}

// The string GetItem hands over is copied into out and then freed here. value starts as null and
// free(nullptr) does nothing, so a miss and a hit share the same exit.
std::string TarkuQVQGetString(TarkuPISSRenderQueueItem* item, const char* section, const char* key) {
  if (!item) return std::string();
  char* value = nullptr;
  std::string out;
  if (item->GetItem(&value, section, key) && value) out = value;
  free(value);
  return out;
}

std::string TarkuQVQGetStatus(TarkuPISSRenderQueueItem* item) {
  return TarkuQVQGetString(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS);
}

// Cleans first and measures afterwards, because the limit applies to the bytes that are really
// stored. A null value is read as empty text and ends as "-".
std::string TarkuQVQStorableValue(const char* section, const char* key, const char* value) {
  std::string out;
  for (const char* p = value ? value : ""; *p; ++p) {
    char c = *p;
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c == ' ' && out.empty()) continue;  // the reader drops leading blanks
    out.push_back(c);
  }
  // An item record: "\t<section> string\t<key> <value>"; an output-module
  // record has two more tabs. The longer form bounds both.
  const size_t fixed = 3 + strlen(section ? section : "") + strlen(" string\t") + strlen(key ? key : "") + 1;
  // With section "DynamicKVP" and key "Status", fixed is 3 + 10 + 8 + 6 + 1 = 28, which leaves
  // room for 995 bytes. The test before the subtraction keeps the unsigned result from wrapping
  // when the names alone fill the line.
  const size_t room = fixed < kMaxRecordLine ? kMaxRecordLine - fixed : 0;
  if (out.size() > room) {
    // out[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
    // lies inside a character, so it moves back to the lead byte and the whole character goes.
    size_t cut = room;
    // Never split a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    vexo_logWarning("Quevane queue: the value of %s/%s was cut to %zu characters", section, key, cut);
    out.resize(cut);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // The blanks at the end are removed after the cut, since the cut may have exposed one. A value
  // made only of blanks and line breaks also arrives here empty.
  if (out.empty()) out = "-";
  return out;
}

// Does not look for an existing record, so a second call with the same key asks the item for a
// second record. Use TarkuQVQSetString where the key must stay single.
int TarkuQVQAddString(TarkuPISSRenderQueueItem* item, const char* section, const char* key, const char* value) {
  if (!item) return 0;
  return item->Add(section, key, TarkuQVQStorableValue(section, key, value).c_str());
}

// The change is tried first, and a record is added only when ChangeItem reports 0. The reverse
// order would add a duplicate on each call.
int TarkuQVQSetInt(TarkuPISSRenderQueueItem* item, const char* section, const char* key, int32_t value) {
  if (!item) return 0;
  if (item->ChangeItem(section, key, value)) return 1;
  return item->Add(section, key, value);
}

int TarkuQVQSetString(TarkuPISSRenderQueueItem* item, const char* section, const char* key, const char* value) {
  if (!item) return 0;
  const std::string storable = TarkuQVQStorableValue(section, key, value);
  if (item->ChangeItem(section, key, storable.c_str())) return 1;
  return item->Add(section, key, storable.c_str());
}

namespace {
// Saturates instead of letting the cast wrap: 3,000,000,000 becomes 2,147,483,647 and does not
// turn negative.
int32_t clampToRecord(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
}  // namespace

int TarkuQVQSetTimeRecords(TarkuPISSRenderQueueItem* item, int64_t startedCalendarSeconds,
                           int64_t durationSeconds) {
  int ok = TarkuQVQSetInt(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_TIME_STARTED,
                          clampToRecord(startedCalendarSeconds));
  // Combined with &= and not &&, so the duration is written even when the start time was refused;
  // the result still shows the refusal.
  ok &= TarkuQVQSetInt(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_TIME_DURATION, clampToRecord(durationSeconds));
  return ok;
}

int32_t TarkuQVQRenderSeconds(int64_t nowTickMs, int64_t startTickMs, int64_t pausedSeconds) {
  // Each clock value is cut to whole seconds before the subtraction. With now 12,900 ms, start
  // 10,100 ms and 1 paused second this gives 12 - 10 - 1 = 1.
  int64_t seconds = nowTickMs / 1000 - startTickMs / 1000 - pausedSeconds;
  if (seconds < 0) seconds = 0;
  return clampToRecord(seconds);
}

std::string TarkuQVQNewItemUID() { return TarkuPISSNewItemUID(); }

std::string TarkuQVQItemUID(TarkuPISSRenderQueueItem* item) {
  return TarkuQVQGetString(item, TARKU_QVQ_SECTION_ITEM, TARKU_QVQ_KEY_ITEM_UID);
}

// An identifier already present is returned unchanged, so references taken earlier keep naming the
// item.
std::string TarkuQVQAssignItemUID(TarkuPISSRenderQueueItem* item) {
  if (!item) return std::string();
  std::string uid = TarkuQVQItemUID(item);
  if (uid.empty()) {
    uid = TarkuQVQNewItemUID();
    item->Add(TARKU_QVQ_SECTION_ITEM, TARKU_QVQ_KEY_ITEM_UID, uid.c_str());
  }
  return uid;
}


TarkuQVQItemRef TarkuQVQRowRef(TarkuPISSRenderQueueItem* item, int place) {
  TarkuQVQItemRef ref;
  ref.listId = place;
  // An identifier the load itself gave is left out of the reference. The uid then stays empty, and
  // the lookups answer kQVQRefUnnamed for the row.
  if (item && !item->identityGiven()) ref.uid = TarkuQVQItemUID(item);
  ref.shown = TarkuQVQShownName(item);
  return ref;
}

std::string TarkuQVQShownName(TarkuPISSRenderQueueItem* item) {
  if (!item) return std::string();
  const std::string comp = TarkuQVQGetString(item, TARKU_QVQ_SECTION_ITEM, "Comp");
  std::string output;
  // The module walk keeps its position in the item, so it is prepared again before the first
  // module is fetched. A caller that is itself walking the modules would lose its place here.
  item->PrepareOuputModuleList();
  if (TarkuPISSRenderQueueItemOutputModule* module = item->GetNextOutputModuleInList()) {
    char* path = nullptr;
    if (module->GetItem(&path, TARKU_QVQ_SECTION_OUTPUT, TARKU_QVQ_KEY_OUTPUT_PATH) && path) output = path;
    free(path);
  }
  // The file name alone, whether the path is written with ':' or '/'.
  const size_t cut = output.find_last_of(":/");
  // "Disk:Out:f_[##].tif" leaves "f_[##].tif". A path without a separator is kept whole, and one
  // that ends in a separator leaves an empty name, which counts as no output below.
  if (cut != std::string::npos) output.erase(0, cut + 1);
  if (comp.empty() && output.empty()) return std::string();
  if (output.empty()) return "\"" + comp + "\"";
  if (comp.empty()) return "the item with output \"" + output + "\"";
  return "\"" + comp + "\" (output \"" + output + "\")";
}

std::string TarkuQVQNameInText(const TarkuQVQItemRef& ref) {
  if (!ref.shown.empty()) return ref.shown;
  if (ref.listId >= 1) return "item " + std::to_string(ref.listId);
  return "the item";
}

std::string TarkuQVQRefRefusal(TarkuQVQRefOutcome outcome, const std::string& comp, const std::string& file) {
  const std::string item = comp.empty() ? std::string("the item") : "\"" + comp + "\"";
  switch (outcome) {
    case kQVQRefFound:
      return std::string();
    case kQVQRefGone:
      return item + " is no longer in \"" + file + "\" (it was removed or the file was replaced since the list was "
             "shown)";
    case kQVQRefAmbiguous:
      return item + " cannot be told apart from another item in \"" + file +
             "\": both carry its identifier, so nothing was done to either. Look at the list again and choose the "
             "item there";
    case kQVQRefUnnamed:
      return item + " had no identifier of its own in \"" + file +
             "\" when the list was shown (a copied or restored item, or one queued by an older version), so it is "
             "not known for sure which item its row shows; nothing was done to it. It is given one of its own as "
             "the file is written: look at the list again and choose the item there";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn when an outcome is added without a text.
  return std::string();
}

// Walks the whole list even after a match, because only a full walk can show that the identifier
// is unique. For items carrying A, B, A, a reference to B yields place 2, while one to A is
// ambiguous and returns null. The returned item belongs to the queue.
TarkuPISSRenderQueueItem* TarkuQVQFindItem(TarkuPISSRenderQueue* queue, const TarkuQVQItemRef& ref, int* listId,
                                          TarkuQVQRefOutcome* outcome) {
  if (listId) *listId = -1;
  if (outcome) *outcome = ref.uid.empty() ? kQVQRefUnnamed : kQVQRefGone;
  if (!queue || ref.uid.empty()) return nullptr;
  queue->PrepareRenderQueueList();
  int position = 0, carrying = 0, at = -1;
  TarkuPISSRenderQueueItem* only = nullptr;
  while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList()) {
    ++position;
    if (TarkuQVQItemUID(item) != ref.uid) continue;
    if (++carrying == 1) {
      only = item;
      at = position;
    }
  }
  if (carrying == 0) return nullptr;
  if (carrying > 1) {
    if (outcome) *outcome = kQVQRefAmbiguous;
    vexo_logWarning("Quevane queue: %d items carry the identifier %s; none is taken", carrying, ref.uid.c_str());
    return nullptr;
  }
  if (outcome) *outcome = kQVQRefFound;
  if (listId) *listId = at;
  return only;
}

// found must not be null: it is emptied before any other test, so an item from an earlier call
// cannot be mistaken for a result. When 0 is returned the outcome may still read kQVQRefGone, so
// check the return value first.
int TarkuQVQFindHistoryItem(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref,
                            std::unique_ptr<TarkuPISSRenderQueueItem>* found, int* listId,
                            TarkuQVQRefOutcome* outcome) {
  if (listId) *listId = -1;
  if (outcome) *outcome = ref.uid.empty() ? kQVQRefUnnamed : kQVQRefGone;
  found->reset();
  if (!history) return 0;
  if (ref.uid.empty()) return 1;
  // The first item carrying the identifier is the one it names: a later
  // one is given its own at the history's next rewrite.
  int place = -1;
  const int read = history->FindItem(
      [&](TarkuPISSRenderQueueItem& item, int) { return TarkuQVQItemUID(&item) == ref.uid; }, found, &place);
  if (!read) return 0;
  if (!*found) return 1;
  if (listId) *listId = place;
  if (outcome) *outcome = kQVQRefFound;
  return 1;
}

// Outcomes are gathered in met and copied out at each exit, so the caller's vector always has one
// entry per reference. Two references with the same identifier are both reported found, while the
// item is dropped and counted once.
int TarkuQVQRemoveHistoryItems(TarkuPISSRenderQueueHistory* history, const std::vector<TarkuQVQItemRef>& refs,
                               int* removed, TarkuPISSHistoryReadPoint* follow,
                               std::vector<TarkuPISSRenderQueueHistory::RewrittenSpan>* spans, bool* followed,
                               std::vector<TarkuQVQRefOutcome>* outcomes) {
  if (removed) *removed = 0;
  if (spans) spans->clear();
  if (followed) *followed = false;
  std::vector<TarkuQVQRefOutcome> met(refs.size(), kQVQRefGone);
  for (size_t i = 0; i < refs.size(); ++i)
    if (refs[i].uid.empty()) met[i] = kQVQRefUnnamed;
  if (outcomes) *outcomes = met;
  if (!history) return 0;
  if (refs.empty()) return 1;
  // The rewrite gives every item an identifier of its own before decide
  // sees it, so an identifier names one item at most.
  history->identifyEveryItem();
  int count = 0;
  const int done = history->RewriteEachItem(
      [&](TarkuPISSRenderQueueItem& item, int) {
        const std::string uid = TarkuQVQItemUID(&item);
        bool drop = false;
        // The loop goes on after a match so that every reference naming this item gets its
        // outcome. Unnamed references are skipped and keep theirs.
        for (size_t i = 0; i < refs.size(); ++i) {
          if (refs[i].uid.empty() || uid != refs[i].uid) continue;
          met[i] = kQVQRefFound;
          drop = true;
        }
        return drop ? TarkuPISSRenderQueueHistory::kDropItem : TarkuPISSRenderQueueHistory::kKeepItem;
      },
      nullptr, &count, follow, spans, followed);
  if (!done) {
    // A failed rewrite leaves the history unchanged, so no reference may still claim that its item
    // was found and removed.
    for (size_t i = 0; i < refs.size(); ++i)
      if (met[i] == kQVQRefFound) met[i] = kQVQRefGone;
    if (outcomes) *outcomes = met;
    return 0;
  }
  if (removed) *removed = count;
  if (outcomes) *outcomes = met;
  return 1;
}

// An unnamed reference returns 1 before any rewrite starts, so change is not called and the file
// is not touched.
int TarkuQVQChangeHistoryItem(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref,
                              const std::function<void(TarkuPISSRenderQueueItem&)>& change, bool* found,
                              TarkuQVQRefOutcome* outcome) {
  if (found) *found = false;
  if (outcome) *outcome = ref.uid.empty() ? kQVQRefUnnamed : kQVQRefGone;
  if (!history) return 0;
  if (ref.uid.empty()) return 1;
  history->identifyEveryItem();
  bool done = false;
  int changed = 0;
  const int result = history->RewriteEachItem(
      [&](TarkuPISSRenderQueueItem& item, int) {
        // done limits the edit to the first item with the identifier; later items are kept as they
        // are.
        if (done || TarkuQVQItemUID(&item) != ref.uid) return TarkuPISSRenderQueueHistory::kKeepItem;
        done = true;
        return TarkuPISSRenderQueueHistory::kWriteItem;
      },
      [&](TarkuPISSRenderQueueItem& item) { change(item); }, &changed);
  if (!result) return 0;
  // Reported only after the rewrite succeeded, since done is already true when the callback has
  // picked an item but the file could not be written.
  if (found) *found = done;
  if (done && outcome) *outcome = kQVQRefFound;
  return 1;
}

int TarkuQVQSetHistoryInt(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref, const char* section,
                          const char* key, int32_t value, bool* found, TarkuQVQRefOutcome* outcome) {
  // The lambda holds references to the arguments, which is sound because the rewrite calls it
  // before this function returns.
  return TarkuQVQChangeHistoryItem(
      history, ref, [&](TarkuPISSRenderQueueItem& item) { TarkuQVQSetInt(&item, section, key, value); }, found,
      outcome);
}

int TarkuQVQGiveHistoryIdentities(TarkuPISSRenderQueueHistory* history) {
  if (!history) return 0;
  // This request is what makes the rewrite hand out identifiers; the callback below keeps every
  // item and changes nothing itself.
  history->identifyEveryItem();
  return history->RewriteEachItem([](TarkuPISSRenderQueueItem&, int) { return TarkuPISSRenderQueueHistory::kKeepItem; });
}
