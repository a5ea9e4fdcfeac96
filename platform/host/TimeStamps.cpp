/*
 * Keeps a growing 32-bit change counter and, for each item, the stamps and time spans of its
 * changes, to answer whether an item may have changed over a span since a given stamp. Changes
 * enter through changed() and footageSeen(); changedSince() walks from a composition through its
 * layers into their sources, shifting the span into each source's time. Wherever the answer cannot
 * be known it is "changed". start() takes up the saved counter and should come before the first
 * stamp is given out.
 */
#include "TimeStamps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>

#include "HostLog.h"
#include "StagedFiles.h"

namespace comphost {

namespace {

// [rs, re) against [s, e); an empty [s, s) is the instant s.
bool overlaps(const A_Time& rs, const A_Time& re, const A_Time& s, const A_Time& e) {
  // The start belongs to the span, the end does not: against [10, 20) the instant 10 overlaps and
  // the instant 20 does not.
  if (timeCompare(s, e) >= 0) return timeCompare(rs, s) <= 0 && timeCompare(s, re) < 0;
  return timeCompare(rs, e) < 0 && timeCompare(s, re) < 0;
}

// Accepts a first line of "next " and a number that fits 32 bits. Otherwise it returns false and
// leaves *out alone.
bool readCounter(const std::string& path, uint32_t* out) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  char line[64] = {0};
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok || strncmp(line, "next ", 5) != 0) return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but never clears it, so an old error would be taken
  // for a new one.
  errno = 0;
  unsigned long long v = strtoull(line + 5, &end, 10);
  if (errno || end == line + 5 || v > UINT32_MAX) return false;
  *out = uint32_t(v);
  return true;
}

bool hasTemporalEffect(const Layer& layer) {
  for (const Effect& e : layer.effects) {
    // The host's own effect that reads the frame before.
    if (e.matchName == "comphost Echo") return true;
  }
  return false;
}

}  // namespace

AEGP_TimeStamp TimeStamps::encode(uint32_t stamp) {
  AEGP_TimeStamp t;
  // Lowest byte first on every machine: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) t.a[i] = static_cast<A_char>((stamp >> (8 * i)) & 0xff);
  return t;
}

uint32_t TimeStamps::decode(const AEGP_TimeStamp& t) {
  uint32_t v = 0;
  // The cast to uint8_t keeps a byte above 0x7f from being sign-extended over the bytes already
  // gathered.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(t.a[i]);
  return v;
}

void TimeStamps::start(const std::string& statePath, bool persist) {
  statePath_ = statePath;
  persist_ = persist && !statePath.empty();
  uint32_t next = 0;
  if (!statePath_.empty() && readCounter(statePath_, &next)) counter_ = next;
  // Histories are not saved, so stamps below the starting counter count as changed.
  replacedAt_ = counter_;
  if (persist_) reserve();
}

void TimeStamps::reserve() {
  // The file holds a number above the stamps given out, so a run that ends abruptly does not
  // repeat them. The sum is made in 64 bits to be capped, not wrapped.
  uint64_t upTo = uint64_t(counter_) + kReserveBlock;
  if (upTo > UINT32_MAX) upTo = UINT32_MAX;
  std::string text = "next " + std::to_string(upTo) + "\n";
  StagedFile file;
  StagedFile::Options options;
  options.kind = "stamps";
  options.followLink = false;
  options.keepModeAndGroup = false;
  options.newMode = 0600;
  std::string error;
  if (file.begin(statePath_, options, &error) && file.write(text.data(), text.size(), &error) &&
      file.commit(&error)) {
    reservedUpTo_ = uint32_t(upTo);
    return;
  }
  file.abandon();
  hostLog("time stamps: %s", error.c_str());
  // Without the file the stamps still grow within this run.
  reservedUpTo_ = uint32_t(upTo);
}

uint32_t TimeStamps::advance() {
  // Stays at the top value; wrapping to 0 would make new stamps look old.
  if (counter_ < UINT32_MAX) ++counter_;
  if (persist_ && counter_ >= reservedUpTo_ && counter_ < UINT32_MAX) reserve();
  return counter_;
}

void TimeStamps::changed(const Item* item, const Project::ChangeSpan* span) {
  uint32_t stamp = advance();
  // Without an item only the counter moves.
  if (!item) return;
  History& h = histories_[item];
  Record r;
  r.stamp = stamp;
  r.whole = span == nullptr;
  r.start = span ? span->start : A_Time{0, 1};
  r.end = span ? span->end : A_Time{0, 1};
  h.records.push_back(r);
  if (h.records.size() > kMaxRecords) {
    // Trims to half the limit, so this does not run on every change. With a limit of 8, the ninth
    // record drops 5 and leaves 4. The floor remembers the newest stamp dropped; queries older
    // than it are answered as changed.
    size_t drop = h.records.size() - kMaxRecords / 2;
    for (size_t i = 0; i < drop; ++i) {
      if (h.records[i].stamp > h.floor) h.floor = h.records[i].stamp;
    }
    h.records.erase(h.records.begin(), h.records.begin() + long(drop));
  }
}

bool TimeStamps::footageSeen(const Item* item, const std::string& signature) {
  auto it = footageDates_.find(item);
  if (it == footageDates_.end()) {
    footageDates_.emplace(item, signature);
    // The first sighting only notes the signature; it is no change.
    return false;
  }
  if (it->second == signature) return false;
  it->second = signature;
  changed(item, nullptr);
  return true;
}

void TimeStamps::projectReplaced() {
  // The keys are item addresses, which a new project's items could reuse.
  histories_.clear();
  footageDates_.clear();
  replacedAt_ = advance();
}

bool TimeStamps::changedSince(const Item* item, const A_Time& start, const A_Time& duration,
                              uint32_t stamp) const {
  if (!item || !timeValid(start) || !timeValid(duration)) return true;
  A_Time end = start;
  if (duration.value > 0 && !timeAdd(start, duration, &end)) return true;
  // What was found unchanged is not looked into again: compositions that
  // share their sources, level under level, are reached along a number of
  // paths that doubles with every level.
  std::set<Unchanged> unchanged;
  return changedIn(item, start, end, stamp, 0, &unchanged);
}

bool TimeStamps::Unchanged::operator<(const Unchanged& o) const {
  // std::less orders unrelated pointers reliably, which a plain < does not promise.
  if (item != o.item) return std::less<const Item*>()(item, o.item);
  // Depth is part of the key because the limit in changedIn can turn the answer for the same item
  // deeper down.
  if (depth != o.depth) return depth < o.depth;
  const A_Time* mine[2] = {&start, &end};
  const A_Time* theirs[2] = {&o.start, &o.end};
  for (int i = 0; i < 2; ++i) {
    if (mine[i]->value != theirs[i]->value) return mine[i]->value < theirs[i]->value;
    if (mine[i]->scale != theirs[i]->scale) return mine[i]->scale < theirs[i]->scale;
  }
  return false;
}

bool TimeStamps::changedIn(const Item* item, const A_Time& start, const A_Time& end, uint32_t stamp, int depth,
                           std::set<Unchanged>* unchanged) const {
  if (stamp < replacedAt_ || depth > 64) return true;
  auto it = histories_.find(item);
  if (it != histories_.end()) {
    const History& h = it->second;
    if (stamp < h.floor) return true;
    for (const Record& r : h.records) {
      // A change carrying the caller's own stamp is already known to the caller.
      if (r.stamp <= stamp) continue;
      if (r.whole || overlaps(r.start, r.end, start, end)) return true;
    }
  }
  if (!item->comp) {
    // Footage and solids: any change counts for their whole time.
    return false;
  }
  const Unchanged key{item, start, end, depth};
  if (unchanged->count(key)) return false;
  ++compositionsChecked_;
  const Comp& c = *item->comp;
  for (const auto& l : c.layers) {
    if (!l->source) continue;
    A_Time ls, le;
    if (!l->span(&ls, &le)) return true;
    A_Time a = timeCompare(start, ls) > 0 ? start : ls;
    A_Time b = timeCompare(end, le) < 0 ? end : le;
    bool instant = timeCompare(start, end) >= 0;
    if (instant ? !(timeCompare(ls, start) <= 0 && timeCompare(start, le) < 0) : timeCompare(a, b) >= 0) {
      continue;
    }
    if (instant) a = b = start;
    A_Time sa, sb;
    // The clipped span moves into the source's time: [0, 10) on a layer spanning [8, 20) with
    // offset 5 becomes [8, 10), then [3, 5).
    if (!timeSub(a, l->offset, &sa) || !timeSub(b, l->offset, &sb)) return true;
    if (hasTemporalEffect(*l)) {
      // The frame before counts too.
      if (!timeSub(sa, c.frameDuration, &sa)) return true;
      // An instant has no length, so its end moves on a frame to keep the instant itself inside: 5
      // with a frame of 1 becomes [4, 6).
      if (instant && !timeAdd(sb, c.frameDuration, &sb)) return true;
    }
    if (changedIn(l->source, sa, sb, stamp, depth + 1, unchanged)) return true;
  }
  // Noted only once every layer has passed; a change ends the whole walk, so it needs no entry.
  unchanged->insert(key);
  return false;
}

}  // namespace comphost
