/*
 * Keeps rendered frames in order of arrival and hands them out under receipts, each of which adds
 * a lock to its entry. A lookup needs an equal key and an item unchanged since the frame's stamp;
 * an entry found stale or replaced while locked is detached and goes with its last receipt. The
 * byte count moves only in insert and remove, so entries have to come and go through those two.
 * When memory is over the budget, enforce drops unlocked frames at once, then posts a round of
 * purge callbacks that ask plug-ins for their receipts.
 */
#include "FrameCache.h"

#include <math.h>
#include <unistd.h>

#include <numeric>

#include "Host.h"
#include "HostLog.h"

namespace comphost {

namespace {

// Brings equal times to one form, so that keys can be compared field by field: 50/100 has the
// divisor 50 and becomes 1/2, and -10/4 becomes -5/2. Zero at any scale, and any time with scale
// 0, becomes 0/1.
A_Time reduced(const A_Time& t) {
  if (!t.scale) return {0, 1};
  // Widened before the sign is dropped, since the smallest A_long has no positive counterpart in
  // its own type.
  uint64_t g = std::gcd(uint64_t(t.value < 0 ? -int64_t(t.value) : t.value), uint64_t(t.scale));
  if (g <= 1) return t;
  return {A_long(t.value / int64_t(g)), A_u_long(t.scale / g)};
}

// One frame of an item: its composition's frame, else one of its footage's rate.
A_Time oneFrame(const Item* item) {
  if (item->comp) return item->comp->frameDuration;
  double fps = item->footage && item->footage->interp.native_fps > 0 ? item->footage->interp.native_fps : 25.0;
  // The rate is kept to thousandths: 29.97 fps gives 1000/29970 of a second. Footage without a
  // positive rate counts as 25 fps.
  return {1000, A_u_long(lround(fps * 1000.0))};
}

size_t physicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  // 1 GiB stands in when the system does not tell its memory.
  if (pages <= 0 || size <= 0) return size_t(1) << 30;
  return size_t(pages) * size_t(size);
}

}  // namespace

// Only the options copied here tell frames apart. Another one that changes the pixels has to go in
// here and in operator==, or frames of different settings would answer for each other.
CacheKey CacheKey::of(const RenderOptions& r) {
  CacheKey k;
  k.item = r.item;
  k.time = reduced(r.time);
  k.downsample = r.downsample;
  k.worldType = r.worldType;
  k.matteMode = r.matteMode;
  k.guideLayers = r.guideLayers;
  return k;
}

// Value and scale are compared separately, so both keys must hold reduced times: 1/2 and 2/4 would
// not match.
bool CacheKey::operator==(const CacheKey& o) const {
  return item == o.item && time.value == o.time.value && time.scale == o.time.scale &&
         downsample.xS == o.downsample.xS && downsample.yS == o.downsample.yS && worldType == o.worldType &&
         matteMode == o.matteMode && guideLayers == o.guideLayers;
}

FrameCache::~FrameCache() = default;

// The null test has to come first, as oneFrame reads through the item. Only changes that touch the
// one-frame span at the key's time are asked about.
bool FrameCache::valid(const CacheEntry& e) const {
  if (e.detached || !e.key.item) return false;
  return !host_.stamps().changedSince(e.key.item, e.key.time, oneFrame(e.key.item), e.stamp);
}

// Destroys the entry, so the caller's pointer is dead afterwards. Receipts are not looked at:
// callers make sure that no lock is left.
void FrameCache::remove(CacheEntry* entry) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->get() == entry) {
      cachedBytes_ -= entry->frame ? entry->frame->bytes() : 0;
      entries_.erase(it);
      return;
    }
  }
}

// At most one entry per key is not detached, because insert clears the way for each new one; the
// first match therefore settles the answer.
CacheEntry* FrameCache::find(const CacheKey& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    CacheEntry* e = it->get();
    if (e->detached || !(e->key == key)) continue;
    if (valid(*e)) return e;
    if (e->locks == 0) {
      remove(e);
    } else {
      // Receipt holders still use this frame, so it is only hidden from lookups; checkin removes
      // it at the last receipt.
      e->detached = true;
    }
    return nullptr;
  }
  return nullptr;
}

// The new entry starts unlocked, so an eviction can drop it until checkout is called on the
// returned pointer.
CacheEntry* FrameCache::insert(const CacheKey& key, BufferPtr frame, uint32_t stamp, A_u_long ticks,
                               bool checkedIn) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    CacheEntry* e = it->get();
    if (e->detached || !(e->key == key)) continue;
    if (e->locks == 0) {
      remove(e);
    } else {
      e->detached = true;
    }
    // One match is all there can be, and after remove the iterator must not be advanced.
    break;
  }
  std::unique_ptr<CacheEntry> e(new CacheEntry);
  e->key = key;
  // Counted before the move, which leaves the frame pointer empty.
  cachedBytes_ += frame->bytes();
  e->frame = std::move(frame);
  e->stamp = stamp;
  e->ticks = ticks;
  e->seq = nextSeq_++;
  e->checkedIn = checkedIn;
  entries_.push_back(std::move(e));
  return entries_.back().get();
}

// The receipt's address is both the handle and the map key, while the map owns the object. One
// entry can have several receipts, each with its own lock.
AEGP_FrameReceiptH FrameCache::checkout(CacheEntry* entry) {
  std::unique_ptr<Receipt> r(new Receipt{entry});
  Receipt* p = r.get();
  receipts_[p] = std::move(r);
  ++entry->locks;
  return reinterpret_cast<AEGP_FrameReceiptH>(p);
}

// The handle is only looked up, never read through, so an unknown one gives null.
CacheEntry* FrameCache::entryOf(AEGP_FrameReceiptH receipt) const {
  auto it = receipts_.find(reinterpret_cast<const Receipt*>(receipt));
  return it == receipts_.end() ? nullptr : it->second->entry;
}

A_Err FrameCache::checkin(AEGP_FrameReceiptH receipt) {
  auto it = receipts_.find(reinterpret_cast<const Receipt*>(receipt));
  if (it == receipts_.end()) return A_Err_BAD_HANDLE;
  CacheEntry* e = it->second->entry;
  receipts_.erase(it);
  // An entry that is not detached stays cached at zero locks and becomes open to eviction.
  if (--e->locks == 0 && e->detached) remove(e);
  return A_Err_NONE;
}

AEGP_WorldH FrameCache::receiptWorld(AEGP_FrameReceiptH receipt) {
  CacheEntry* e = entryOf(receipt);
  return e ? host_.worlds().viewOf(e->frame.get()) : nullptr;
}

// A set byte count wins. Otherwise the preference is read as a percentage, and 60 holds when it is
// missing, not a number, or outside 0 to 100: with 8 GiB of memory, "25" gives 2 GiB.
size_t FrameCache::budget() const {
  if (budget_) return budget_;
  double percent = 60.0;
  if (const PrefValue* v = host_.prefs().get(Preferences::kMainSection, Preferences::kMemoryKey)) {
    double p = strtod(v->bytes.c_str(), nullptr);
    if (p > 0 && p <= 100) percent = p;
  }
  return size_t(double(physicalMemory()) * percent / 100.0);
}

size_t FrameCache::bytes() const { return cachedBytes_ + host_.worlds().platformBytes(); }

// New entries are appended and lookups do not move them, so the first unlocked one is the oldest
// to arrive, however recently it was used.
bool FrameCache::evictOne() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->locks == 0) {
      remove(it->get());
      ++evictions_;
      return true;
    }
  }
  return false;
}

void FrameCache::enforce() {
  const size_t limit = budget();
  while (bytes() > limit && evictOne()) {
  }
  // What is left is locked or belongs to platform worlds, which only plug-ins can give up. The
  // pending flag keeps repeated calls from posting more than one round.
  if (bytes() > limit && !purges_.empty() && !purgePending_) {
    purgePending_ = true;
    host_.loop().post([this] { runPurgeCallbacks(); });
  }
}

void FrameCache::runPurgeCallbacks() {
  // Cleared first, so that an enforce during the callbacks can post another round. The memory is
  // measured again because it may have shrunk since the post.
  purgePending_ = false;
  const size_t limit = budget();
  if (bytes() <= limit || purges_.empty()) return;
  const size_t start = bytes();
  // Allows one call for each thing a plug-in could give back, plus one: 3 locked frames and 2
  // worlds make 6. Without the limit, callbacks that free nothing would keep the loop going
  // forever.
  const long maxCalls = long(lockedCount() + host_.worlds().platformCount() + 1);
  long calls = 0;
  while (bytes() > limit && calls < maxCalls && !purges_.empty()) {
    // A copy, since a callback that registers or unregisters would change the vector under the
    // loop.
    std::vector<Purge> round = purges_;
    for (const Purge& p : round) {
      if (bytes() <= limit || calls >= maxCalls) break;
      AEGP_FrameReceiptH receipt = nullptr;
      ++calls;
      ++purgeCalls_;
      A_Err err;
      {
        Host::CallbackScope scope(host_);
        err = p.fn(p.refcon, &receipt);
      }
      if (err) hostLog("RAM preview purge callback returned %d", err);
      if (receipt) {
        CacheEntry* e = entryOf(receipt);
        if (!e) {
          hostLog("RAM preview purge callback handed back an unknown receipt");
          continue;
        }
        // The frame is given up: dropped once nothing else holds it.
        e->detached = true;
        checkin(receipt);
      }
      // The callback may have checked in other receipts too, which leaves more unlocked frames to
      // drop.
      while (bytes() > limit && evictOne()) {
      }
    }
  }
  hostLog("frame cache over its budget (%zu of %zu bytes): %ld purge calls, now %zu bytes", start, limit, calls,
          bytes());
}

A_Err FrameCache::registerPurge(AEGP_RAMPreviewPurgeCallback fn, void* refcon) {
  if (!fn) return A_Err_PARAMETER;
  // The same function may register again with another refcon. Refusing an equal pair means that
  // unregisterPurge has exactly one to remove.
  for (const Purge& p : purges_) {
    if (p.fn == fn && p.refcon == refcon) return A_Err_PARAMETER;
  }
  purges_.push_back({fn, refcon});
  return A_Err_NONE;
}

A_Err FrameCache::unregisterPurge(AEGP_RAMPreviewPurgeCallback fn, void* refcon) {
  for (auto it = purges_.begin(); it != purges_.end(); ++it) {
    if (it->fn == fn && it->refcon == refcon) {
      purges_.erase(it);
      return A_Err_NONE;
    }
  }
  return A_Err_NOT_FOUND;
}

size_t FrameCache::purge(bool previewFramesToo) {
  size_t n = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    CacheEntry* e = it->get();
    // Advanced before the removal, which ends only the iterator of the erased list node.
    ++it;
    if (e->locks == 0 && (previewFramesToo || !e->checkedIn)) {
      remove(e);
      ++n;
    }
  }
  return n;
}

void FrameCache::projectReplaced() {
  // The frames belong to the items of the old project: unlocked ones go,
  // locked ones stay until their receipts are checked in.
  for (auto it = entries_.begin(); it != entries_.end();) {
    CacheEntry* e = it->get();
    ++it;
    // The old items may no longer exist; with a null item, valid refuses the entry before reading
    // through it.
    e->key.item = nullptr;
    e->detached = true;
    if (e->locks == 0) remove(e);
  }
}

size_t FrameCache::entryCount() const { return entries_.size(); }

// Counts frames, not receipts: a frame with three receipts counts once.
size_t FrameCache::lockedCount() const {
  size_t n = 0;
  for (const auto& e : entries_) n += e->locks > 0 ? 1 : 0;
  return n;
}

std::string FrameCache::summary() const {
  return std::to_string(entryCount()) + " frames, " + std::to_string(lockedCount()) + " locked, " +
         std::to_string(cachedBytes_) + " bytes of " + std::to_string(budget()) + ", " + std::to_string(purgeCalls_) +
         " purge calls";
}

}  // namespace comphost
