#include "TarkuQuevaneRecords.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <limits>

#include "Vexo_Logging.h"

namespace {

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
  const size_t room = fixed < kMaxRecordLine ? kMaxRecordLine - fixed : 0;
  if (out.size() > room) {
    size_t cut = room;
    // Never split a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    vexo_logWarning("Quevane queue: the value of %s/%s was cut to %zu characters", section, key, cut);
    out.resize(cut);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.empty()) out = "-";
  return out;
}

int TarkuQVQAddString(TarkuPISSRenderQueueItem* item, const char* section, const char* key, const char* value) {
  if (!item) return 0;
  return item->Add(section, key, TarkuQVQStorableValue(section, key, value).c_str());
}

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
  ok &= TarkuQVQSetInt(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_TIME_DURATION, clampToRecord(durationSeconds));
  return ok;
}

int32_t TarkuQVQRenderSeconds(int64_t nowTickMs, int64_t startTickMs, int64_t pausedSeconds) {
  int64_t seconds = nowTickMs / 1000 - startTickMs / 1000 - pausedSeconds;
  if (seconds < 0) seconds = 0;
  return clampToRecord(seconds);
}

std::string TarkuQVQNewItemUID() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    // No random source: time, process and a counter still make a value that
    // no other item of this machine carries.
    static std::atomic<unsigned> counter{0};
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char text[64];
    snprintf(text, sizeof text, "%016llx%08x%08x", static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull +
                                                        static_cast<unsigned long long>(ts.tv_nsec),
             static_cast<unsigned>(getpid()), counter++);
    return text;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string TarkuQVQItemUID(TarkuPISSRenderQueueItem* item) {
  return TarkuQVQGetString(item, TARKU_QVQ_SECTION_ITEM, TARKU_QVQ_KEY_ITEM_UID);
}

std::string TarkuQVQAssignItemUID(TarkuPISSRenderQueueItem* item) {
  if (!item) return std::string();
  std::string uid = TarkuQVQItemUID(item);
  if (uid.empty()) {
    uid = TarkuQVQNewItemUID();
    item->Add(TARKU_QVQ_SECTION_ITEM, TARKU_QVQ_KEY_ITEM_UID, uid.c_str());
  }
  return uid;
}

bool TarkuQVQRefNames(TarkuPISSRenderQueueItem* item, int place, const TarkuQVQItemRef& ref) {
  return ref.listId >= 1 && place == ref.listId && TarkuQVQItemUID(item) == ref.uid;
}

std::string TarkuQVQRefRefusal(TarkuQVQRefOutcome outcome, const std::string& comp, const std::string& file) {
  const std::string item = comp.empty() ? std::string("the item") : "\"" + comp + "\"";
  switch (outcome) {
    case kQVQRefAtItsPlace:
    case kQVQRefMoved:
      return std::string();
    case kQVQRefGone:
      return item + " is no longer in \"" + file + "\" (it was removed or the file was replaced since the list was "
             "shown)";
    case kQVQRefAmbiguous:
      return item + " no longer stands where its row was in \"" + file +
             "\", and several items there carry its identifier, so it is not known which one was chosen; nothing "
             "was done to any of them. Look at the list again and choose the item there";
  }
  return std::string();
}

namespace {

// How a reference not met at its place is met by the count of the items
// carrying its identifier.
TarkuQVQRefOutcome byIdentifier(const TarkuQVQItemRef& ref, int carrying) {
  if (ref.uid.empty() || carrying == 0) return kQVQRefGone;
  return carrying == 1 ? kQVQRefMoved : kQVQRefAmbiguous;
}

}  // namespace

int TarkuQVQFindHistoryItem(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref,
                            std::unique_ptr<TarkuPISSRenderQueueItem>* found, int* listId,
                            TarkuQVQRefOutcome* outcome) {
  if (listId) *listId = -1;
  if (outcome) *outcome = kQVQRefGone;
  found->reset();
  if (!history) return 0;
  if (ref.uid.empty() && ref.listId < 1) return 1;
  if (ref.listId >= 1) {
    // The item at the reference's place, read up to it.
    std::unique_ptr<TarkuPISSRenderQueueItem> atPlace;
    int place = -1;
    const int read =
        history->FindItem([&](TarkuPISSRenderQueueItem&, int itemPlace) { return itemPlace == ref.listId; },
                          &atPlace, &place);
    if (!read) return 0;
    if (atPlace && TarkuQVQItemUID(atPlace.get()) == ref.uid) {
      *found = std::move(atPlace);
      if (listId) *listId = place;
      if (outcome) *outcome = kQVQRefAtItsPlace;
      return 1;
    }
    if (ref.uid.empty()) return 1;
  }
  // Elsewhere: the whole history's identifiers, the item kept only when it
  // is the one carrying that identifier.
  TarkuPISSHistoryReadPoint point;
  bool whole = true;
  int carrying = 0, place = -1;
  uint64_t offset = 0;
  const int read = history->ReadNewItems(
      &point,
      [&](TarkuPISSRenderQueueItem& item, int itemPlace, uint64_t itemOffset) {
        if (TarkuQVQItemUID(&item) != ref.uid) return;
        if (++carrying == 1) {
          place = itemPlace;
          offset = itemOffset;
        }
      },
      &whole, nullptr, TarkuPISSRenderQueueHistory::kReadIdentity);
  if (!read) return 0;
  const TarkuQVQRefOutcome met = byIdentifier(ref, carrying);
  if (outcome) *outcome = met;
  if (met == kQVQRefAmbiguous)
    vexo_logWarning("Quevane history: %d items carry the identifier %s and none stands at place %d; none is taken",
                    carrying, ref.uid.c_str(), ref.listId);
  if (met != kQVQRefMoved) return 1;
  *found = history->ReadItemAt(point, offset);
  if (!*found) {
    if (outcome) *outcome = kQVQRefGone;
    return 1;
  }
  if (listId) *listId = place;
  return 1;
}

namespace {

// Runs the rewrites of one edit of the history: the first takes the items
// its references name at their places, and holds the history's lock (a
// second holder of this thread) so that nothing changes the file before a
// second rewrite takes the items found elsewhere by their identifiers.
class HistoryEdit {
 public:
  explicit HistoryEdit(TarkuPISSRenderQueueHistory* history) : m_history(history) {}
  // Called from the first rewrite's decisions, while it holds the lock.
  void keepLock() {
    if (!m_lock.held()) m_lock.acquire(std::string(m_history->getPathToQueueFile()) + ".lock", 0);
  }

 private:
  TarkuPISSRenderQueueHistory* m_history;
  PISSFileLock m_lock;
};

}  // namespace

int TarkuQVQRemoveHistoryItems(TarkuPISSRenderQueueHistory* history, const std::vector<TarkuQVQItemRef>& refs,
                               int* removed, TarkuPISSHistoryReadPoint* follow,
                               std::vector<TarkuPISSRenderQueueHistory::RewrittenSpan>* spans, bool* followed,
                               std::vector<TarkuQVQRefOutcome>* outcomes) {
  if (removed) *removed = 0;
  if (spans) spans->clear();
  if (followed) *followed = false;
  if (outcomes) outcomes->assign(refs.size(), kQVQRefGone);
  if (!history) return 0;
  if (refs.empty()) return 1;
  HistoryEdit edit(history);
  std::vector<TarkuQVQRefOutcome> met(refs.size(), kQVQRefGone);
  std::vector<bool> atPlace(refs.size(), false);
  // Per reference: the items carrying its identifier, and those of them
  // the first rewrite keeps.
  std::vector<int> carrying(refs.size(), 0), carryingKept(refs.size(), 0);
  int first = 0;
  const int done = history->RewriteEachItem(
      [&](TarkuPISSRenderQueueItem& item, int place) {
        edit.keepLock();
        const std::string uid = TarkuQVQItemUID(&item);
        bool drop = false;
        for (size_t i = 0; i < refs.size(); ++i) {
          if (refs[i].listId >= 1 && place == refs[i].listId && uid == refs[i].uid) {
            atPlace[i] = true;
            drop = true;
          }
        }
        for (size_t i = 0; i < refs.size(); ++i) {
          if (refs[i].uid.empty() || uid != refs[i].uid) continue;
          ++carrying[i];
          if (!drop) ++carryingKept[i];
        }
        return drop ? TarkuPISSRenderQueueHistory::kDropItem : TarkuPISSRenderQueueHistory::kKeepItem;
      },
      nullptr, &first, follow, spans, followed);
  if (!done) return 0;
  // The references not met at their places: by their identifiers.
  std::vector<std::string> elsewhere;
  for (size_t i = 0; i < refs.size(); ++i) {
    if (atPlace[i]) {
      met[i] = kQVQRefAtItsPlace;
      continue;
    }
    met[i] = byIdentifier(refs[i], carrying[i]);
    if (met[i] == kQVQRefMoved && carryingKept[i] == 0) met[i] = kQVQRefGone;  // removed by another row's reference
    if (met[i] == kQVQRefMoved) elsewhere.push_back(refs[i].uid);
    if (met[i] == kQVQRefAmbiguous)
      vexo_logWarning("Quevane history: %d items carry the identifier %s and none stands at place %d; none is "
                      "removed for it",
                      carrying[i], refs[i].uid.c_str(), refs[i].listId);
  }
  int second = 0;
  if (!elsewhere.empty()) {
    // The list's point is not carried through a second rewrite: it reads
    // the history whole next time.
    if (follow) follow->forget();
    if (spans) spans->clear();
    if (followed) *followed = false;
    const int again = history->RewriteEachItem(
        [&](TarkuPISSRenderQueueItem& item, int) {
          const std::string uid = TarkuQVQItemUID(&item);
          for (const std::string& u : elsewhere)
            if (uid == u) return TarkuPISSRenderQueueHistory::kDropItem;
          return TarkuPISSRenderQueueHistory::kKeepItem;
        },
        nullptr, &second);
    if (!again) {
      if (removed) *removed = first;
      for (TarkuQVQRefOutcome& m : met)
        if (m == kQVQRefMoved) m = kQVQRefGone;
      if (outcomes) *outcomes = met;
      return 0;
    }
  }
  if (removed) *removed = first + second;
  if (outcomes) *outcomes = met;
  return 1;
}

int TarkuQVQChangeHistoryItem(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref,
                              const std::function<void(TarkuPISSRenderQueueItem&)>& change, bool* found,
                              TarkuQVQRefOutcome* outcome) {
  if (found) *found = false;
  if (outcome) *outcome = kQVQRefGone;
  if (!history) return 0;
  HistoryEdit edit(history);
  bool done = false;
  int carrying = 0, changed = 0;
  const int result = history->RewriteEachItem(
      [&](TarkuPISSRenderQueueItem& item, int place) {
        edit.keepLock();
        const std::string uid = TarkuQVQItemUID(&item);
        if (!ref.uid.empty() && uid == ref.uid) ++carrying;
        if (done || ref.listId < 1 || place != ref.listId || uid != ref.uid)
          return TarkuPISSRenderQueueHistory::kKeepItem;
        done = true;
        return TarkuPISSRenderQueueHistory::kWriteItem;
      },
      [&](TarkuPISSRenderQueueItem& item) { change(item); }, &changed);
  if (!result) return 0;
  if (done) {
    if (found) *found = true;
    if (outcome) *outcome = kQVQRefAtItsPlace;
    return 1;
  }
  const TarkuQVQRefOutcome met = byIdentifier(ref, carrying);
  if (outcome) *outcome = met;
  if (met == kQVQRefAmbiguous)
    vexo_logWarning("Quevane history: %d items carry the identifier %s and none stands at place %d; none is changed",
                    carrying, ref.uid.c_str(), ref.listId);
  if (met != kQVQRefMoved) return 1;
  // The one item carrying the identifier, elsewhere: a second rewrite
  // under the lock still held.
  const int again = history->RewriteEachItem(
      [&](TarkuPISSRenderQueueItem& item, int) {
        if (done || TarkuQVQItemUID(&item) != ref.uid) return TarkuPISSRenderQueueHistory::kKeepItem;
        done = true;
        return TarkuPISSRenderQueueHistory::kWriteItem;
      },
      [&](TarkuPISSRenderQueueItem& item) { change(item); }, &changed);
  if (!again) {
    if (outcome) *outcome = kQVQRefGone;
    return 0;
  }
  if (found) *found = done;
  if (!done && outcome) *outcome = kQVQRefGone;
  return 1;
}

int TarkuQVQSetHistoryInt(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref, const char* section,
                          const char* key, int32_t value, bool* found, TarkuQVQRefOutcome* outcome) {
  return TarkuQVQChangeHistoryItem(
      history, ref, [&](TarkuPISSRenderQueueItem& item) { TarkuQVQSetInt(&item, section, key, value); }, found,
      outcome);
}

TarkuPISSRenderQueueItem* TarkuQVQFindItem(TarkuPISSRenderQueue* queue, const TarkuQVQItemRef& ref, int* listId,
                                          TarkuQVQRefOutcome* outcome) {
  if (listId) *listId = -1;
  if (outcome) *outcome = kQVQRefGone;
  if (!queue) return nullptr;
  queue->PrepareRenderQueueList();
  int position = 0, carrying = 0, elsewhere = -1;
  TarkuPISSRenderQueueItem* only = nullptr;
  while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList()) {
    ++position;
    const std::string uid = TarkuQVQItemUID(item);
    if (ref.listId >= 1 && position == ref.listId && uid == ref.uid) {
      if (listId) *listId = position;
      if (outcome) *outcome = kQVQRefAtItsPlace;
      return item;
    }
    if (!ref.uid.empty() && uid == ref.uid && ++carrying == 1) {
      only = item;
      elsewhere = position;
    }
  }
  const TarkuQVQRefOutcome met = byIdentifier(ref, carrying);
  if (outcome) *outcome = met;
  if (met == kQVQRefAmbiguous)
    vexo_logWarning("Quevane queue: %d items carry the identifier %s and none stands at place %d; none is taken",
                    carrying, ref.uid.c_str(), ref.listId);
  if (met != kQVQRefMoved) return nullptr;
  if (listId) *listId = elsewhere;
  return only;
}
