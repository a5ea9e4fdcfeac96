// The host's frame cache (the RAM-preview cache): rendered frames kept by
// (item, time, downsample factor, world type, matte mode, guide layers),
// each valid while the item has not changed since the frame's stamp.
// Frames come from the host's own renders and from plug-ins' check-ins, in
// any order. A receipt keeps its frame locked: it is not dropped until the
// receipt is checked in (or handed back in a purge).
//
// Memory budget: the memory preference's percentage of physical memory, or
// a byte count set by a script. The host's pixel memory (cached frames and
// the platform worlds plug-ins hold) is held to it: when a check-in or a
// render goes over, unlocked frames are dropped, oldest first, at once;
// then, back on the main loop (never inside a suite call), the registered
// purge callbacks are called one frame per call until the memory is under
// the budget, at most (locked frames + platform worlds + 1) calls a round.
#pragma once

#include <stdint.h>

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "HostApi.h"
#include "Pixels.h"
#include "ProjectModel.h"

namespace comphost {

class Host;

struct CacheKey {
  const Item* item = nullptr;
  A_Time time = {0, 1};  // reduced
  AEGP_DownsampleFactor downsample = {1, 1};
  A_long worldType = AEGP_WorldType_8;
  A_long matteMode = AEGP_MatteMode_STRAIGHT;
  bool guideLayers = false;

  static CacheKey of(const RenderOptions& r);
  bool operator==(const CacheKey& o) const;
};

struct CacheEntry {
  CacheKey key;
  BufferPtr frame;
  uint32_t stamp = 0;
  A_u_long ticks = 0;
  int locks = 0;
  uint64_t seq = 0;         // order of arrival
  bool checkedIn = false;   // a plug-in's frame (else the host rendered it)
  bool detached = false;    // no longer found by its key (stale, replaced, project gone)
};

class FrameCache {
 public:
  explicit FrameCache(Host& host) : host_(host) {}
  ~FrameCache();

  // A valid frame for the key (stale unlocked frames are dropped); null when none.
  CacheEntry* find(const CacheKey& key);
  // Takes a frame in; an unlocked frame of the same key is dropped, a
  // locked one is detached until its receipts are checked in.
  CacheEntry* insert(const CacheKey& key, BufferPtr frame, uint32_t stamp, A_u_long ticks, bool checkedIn);
  // Receipts.
  AEGP_FrameReceiptH checkout(CacheEntry* entry);
  CacheEntry* entryOf(AEGP_FrameReceiptH receipt) const;
  A_Err checkin(AEGP_FrameReceiptH receipt);
  // The reference world of a receipt's frame.
  AEGP_WorldH receiptWorld(AEGP_FrameReceiptH receipt);

  // Budget.
  void setBudget(size_t bytes) { budget_ = bytes; }  // 0: the memory preference's share
  size_t budget() const;
  size_t bytes() const;  // cached frames and platform worlds
  size_t cachedBytes() const { return cachedBytes_; }
  void enforce();
  void runPurgeCallbacks();

  A_Err registerPurge(AEGP_RAMPreviewPurgeCallback fn, void* refcon);
  A_Err unregisterPurge(AEGP_RAMPreviewPurgeCallback fn, void* refcon);

  // Host purge commands: unlocked frames of the host's renders, or all
  // unlocked frames. Returns how many were dropped.
  size_t purge(bool previewFramesToo);
  void projectReplaced();

  size_t entryCount() const;
  size_t lockedCount() const;
  size_t receiptCount() const { return receipts_.size(); }
  long purgeCalls() const { return purgeCalls_; }
  long evictions() const { return evictions_; }
  std::string summary() const;
  // "frame N: CHECKSUM" for every valid cached frame of the item, in frame
  // order, one a line: a checksum of the pixel rows without their padding.
  std::string frameChecksums(const Item* item) const;

 private:
  struct Receipt {
    CacheEntry* entry;
  };
  struct Purge {
    AEGP_RAMPreviewPurgeCallback fn;
    void* refcon;
  };
  void remove(CacheEntry* entry);
  bool evictOne();
  bool valid(const CacheEntry& e) const;

  Host& host_;
  std::list<std::unique_ptr<CacheEntry>> entries_;  // oldest first
  std::unordered_map<const Receipt*, std::unique_ptr<Receipt>> receipts_;
  std::vector<Purge> purges_;
  size_t budget_ = 0;
  size_t cachedBytes_ = 0;
  uint64_t nextSeq_ = 1;
  bool purgePending_ = false;
  long purgeCalls_ = 0;
  long evictions_ = 0;
};

}  // namespace comphost
