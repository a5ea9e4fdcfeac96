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
  const std::string uid = TarkuQVQItemUID(item);
  return ref.uid.empty() ? (place == ref.listId && uid.empty()) : uid == ref.uid;
}

int TarkuQVQFindHistoryItem(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref,
                            std::unique_ptr<TarkuPISSRenderQueueItem>* found, int* listId) {
  if (listId) *listId = -1;
  found->reset();
  if (!history || (ref.uid.empty() && ref.listId < 1)) return history ? 1 : 0;
  return history->FindItem(
      [&](TarkuPISSRenderQueueItem& item, int place) { return TarkuQVQRefNames(&item, place, ref); }, found, listId);
}

int TarkuQVQRemoveHistoryItems(TarkuPISSRenderQueueHistory* history, const std::vector<TarkuQVQItemRef>& refs,
                               int* removed, TarkuPISSHistoryReadPoint* follow,
                               std::vector<TarkuPISSRenderQueueHistory::RewrittenSpan>* spans, bool* followed) {
  if (removed) *removed = 0;
  if (spans) spans->clear();
  if (followed) *followed = false;
  if (!history) return 0;
  if (refs.empty()) return 1;
  return history->RewriteEachItem(
      [&](TarkuPISSRenderQueueItem& item, int place) {
        for (const TarkuQVQItemRef& ref : refs)
          if (TarkuQVQRefNames(&item, place, ref)) return TarkuPISSRenderQueueHistory::kDropItem;
        return TarkuPISSRenderQueueHistory::kKeepItem;
      },
      nullptr, removed, follow, spans, followed);
}

int TarkuQVQChangeHistoryItem(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref,
                              const std::function<void(TarkuPISSRenderQueueItem&)>& change, bool* found) {
  if (found) *found = false;
  if (!history) return 0;
  bool done = false;
  int changed = 0;
  const int result = history->RewriteEachItem(
      [&](TarkuPISSRenderQueueItem& item, int place) {
        if (done || !TarkuQVQRefNames(&item, place, ref)) return TarkuPISSRenderQueueHistory::kKeepItem;
        done = true;
        return TarkuPISSRenderQueueHistory::kWriteItem;
      },
      [&](TarkuPISSRenderQueueItem& item) { change(item); }, &changed);
  if (found) *found = done;
  return result;
}

int TarkuQVQSetHistoryInt(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref, const char* section,
                          const char* key, int32_t value, bool* found) {
  return TarkuQVQChangeHistoryItem(
      history, ref, [&](TarkuPISSRenderQueueItem& item) { TarkuQVQSetInt(&item, section, key, value); }, found);
}

TarkuPISSRenderQueueItem* TarkuQVQFindItem(TarkuPISSRenderQueue* queue, const TarkuQVQItemRef& ref, int* listId) {
  if (listId) *listId = -1;
  if (!queue) return nullptr;
  queue->PrepareRenderQueueList();
  int position = 0;
  while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList()) {
    ++position;
    const std::string uid = TarkuQVQItemUID(item);
    const bool match = ref.uid.empty() ? (position == ref.listId && uid.empty()) : uid == ref.uid;
    if (match) {
      if (listId) *listId = position;
      return item;
    }
  }
  return nullptr;
}
