// Time stamps and change tracking: a counter that advances on every change
// of the project, and per item the stamps at which its content changed (for
// compositions also where in time). "Has this item changed since stamp S
// within [start, start + duration)?" follows the item's layers into the
// footage and nested compositions it shows.
//
// Stamps are handed out as four bytes holding the counter little-endian, so
// that comparing them as an unsigned number whose last byte is the most
// significant orders them in time. The foreground host keeps the counter
// growing across runs: it reserves blocks of stamps in a small state file
// beside its preferences and starts above the last reservation.
#pragma once

#include <stdint.h>

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "HostApiTypes.h"
#include "ProjectModel.h"

namespace comphost {

class TimeStamps {
 public:
  // statePath: the state file (empty: none); persist: this host writes it.
  void start(const std::string& statePath, bool persist);

  uint32_t current() const { return counter_; }
  // A change of an item (null: of the project only); span null: the item's
  // whole time.
  void changed(const Item* item, const Project::ChangeSpan* span);
  // The open project was replaced: everything counts as changed now.
  void projectReplaced();

  // The footage files of an item as last seen on disk (sizes and
  // modification times): a signature that differs from the one seen
  // before counts as a change of the item, without making the project
  // dirty. The first sighting after a project replacement is no change.
  // True when it changed.
  bool footageSeen(const Item* item, const std::string& signature);

  // True when anything the item's pixels in [start, start + duration)
  // depend on changed after the stamp. True when unsure.
  // Each composition is looked into once per span and depth, however many
  // layers show it.
  bool changedSince(const Item* item, const A_Time& start, const A_Time& duration, uint32_t stamp) const;
  // Compositions looked into by changedSince, in every call so far.
  long compositionsChecked() const { return compositionsChecked_; }

  static AEGP_TimeStamp encode(uint32_t stamp);
  static uint32_t decode(const AEGP_TimeStamp& stamp);

  // Stamps reserved per write of the state file.
  static constexpr uint32_t kReserveBlock = 4096;
  // Changes remembered per item; older ones count as "changed whole".
  static constexpr size_t kMaxRecords = 256;

 private:
  struct Record {
    uint32_t stamp;
    bool whole;
    A_Time start, end;  // in the item's time
  };
  struct History {
    std::vector<Record> records;
    uint32_t floor = 0;  // changes up to here are no longer told apart
  };
  // An item and span found unchanged in one changedSince, at a depth.
  struct Unchanged {
    const Item* item;
    A_Time start, end;
    int depth;
    bool operator<(const Unchanged& o) const;
  };
  uint32_t advance();
  void reserve();
  bool changedIn(const Item* item, const A_Time& start, const A_Time& end, uint32_t stamp, int depth,
                 std::set<Unchanged>* unchanged) const;

  uint32_t counter_ = 0;
  uint32_t replacedAt_ = 0;  // stamp of the last project replacement
  uint32_t reservedUpTo_ = 0;
  bool persist_ = false;
  std::string statePath_;
  std::unordered_map<const Item*, History> histories_;
  std::unordered_map<const Item*, std::string> footageDates_;
  mutable long compositionsChecked_ = 0;
};

}  // namespace comphost
