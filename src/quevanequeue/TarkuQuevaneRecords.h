// The records of one Quevane queue item in "RQ.txt" and "RQ-History.txt":
// sections, keys and status values shared by the plug-in and Quevane, the
// writers' rules (set = change or add; values the store can read back) and
// the item's stable identifier.
//
// An item's list id changes whenever another process removes or reorders
// items, so code that edits an item later than it read the list names it by
// its stable identifier, the record "KeyValuePair"/"QVQItemUID", written
// once when the item enters the queue, together with the place the row
// was read at (TarkuQVQItemRef), as identifiers may repeat.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TarkuPISSRenderQueue.h"
#include "TarkuPISSRenderQueueItem.h"

// Sections.
#define TARKU_QVQ_SECTION_ITEM "KeyValuePair"
#define TARKU_QVQ_SECTION_DYNAMIC "DynamicKVP"
#define TARKU_QVQ_SECTION_OUTPUT "OutputSettings"

// Keys of section "DynamicKVP".
#define TARKU_QVQ_KEY_STATUS "Status"
#define TARKU_QVQ_KEY_AERQITEM "AERQItem"
#define TARKU_QVQ_KEY_TIME_STARTED "QVQTimeStarted"
#define TARKU_QVQ_KEY_TIME_DURATION "QVQTimeDuration"
#define TARKU_QVQ_KEY_PAUSE_FRAMES "PauseFramesCompleted"
#define TARKU_QVQ_KEY_UPDATED_IN_AE "UpdatedInAE"

// The stable identifier (section "KeyValuePair").
#define TARKU_QVQ_KEY_ITEM_UID "QVQItemUID"

// Output-module records.
#define TARKU_QVQ_KEY_OUTPUT_NAME "OutputModuleName"
#define TARKU_QVQ_KEY_OUTPUT_PATH "OutputToPath"

// Status values (compared whole, case-sensitive).
#define TARKU_QVQ_STATUS_QUEUED "Queued"
#define TARKU_QVQ_STATUS_QUEUED_EXTERNAL "QueuedExternalRender"
#define TARKU_QVQ_STATUS_PAUSED "Paused"
#define TARKU_QVQ_STATUS_RENDERING "Rendering"
#define TARKU_QVQ_STATUS_DONE "Done"
#define TARKU_QVQ_STATUS_ERROR "Error"
#define TARKU_QVQ_STATUS_USER_STOPPED "UserStopped"

// Statuses the queue list shows: Queued, Rendering, Paused,
// QueuedExternalRender.
bool TarkuQVQIsWaitingStatus(const char* status);
// Statuses of finished items: Done, Error, UserStopped.
bool TarkuQVQIsFinishedStatus(const char* status);

// The item's "DynamicKVP"/"Status" as text; empty when it has none.
std::string TarkuQVQGetStatus(TarkuPISSRenderQueueItem* item);
// A string record's value; empty when missing (or an integer record).
std::string TarkuQVQGetString(TarkuPISSRenderQueueItem* item, const char* section, const char* key);

// A string value as the store can read it back: line breaks and tabs become
// blanks, leading blanks are dropped, an empty value becomes "-", and the
// value is cut (at a character boundary) so that the record line fits the
// store's 1023-character lines.
std::string TarkuQVQStorableValue(const char* section, const char* key, const char* value);

// Appends a string record with a storable value; 1, or 0 when refused.
int TarkuQVQAddString(TarkuPISSRenderQueueItem* item, const char* section, const char* key, const char* value);

// Sets a record: changes the first matching record, adds one when there is
// none. 1, or 0 when refused.
int TarkuQVQSetInt(TarkuPISSRenderQueueItem* item, const char* section, const char* key, int32_t value);
int TarkuQVQSetString(TarkuPISSRenderQueueItem* item, const char* section, const char* key, const char* value);

// The time records of an item whose render ended, failed or was stopped:
// "QVQTimeStarted" (calendar seconds) and "QVQTimeDuration", each set once.
int TarkuQVQSetTimeRecords(TarkuPISSRenderQueueItem* item, int64_t startedCalendarSeconds,
                           int64_t durationSeconds);
// Seconds an item rendered: now and start from a 64-bit monotonic
// millisecond clock, paused seconds not counted; never negative, and held
// to the range of the integer record.
int32_t TarkuQVQRenderSeconds(int64_t nowTickMs, int64_t startTickMs, int64_t pausedSeconds);

// A fresh identifier: 32 lower-case hexadecimal digits from the system's
// random source.
std::string TarkuQVQNewItemUID();
// The item's identifier; empty when it has none.
std::string TarkuQVQItemUID(TarkuPISSRenderQueueItem* item);
// Gives the item an identifier when it has none; returns it.
std::string TarkuQVQAssignItemUID(TarkuPISSRenderQueueItem* item);

// Names the item of a row of a loaded queue or history: its identifier
// and its place (the list id of a load; in the history, its place in the
// file, 1 for the first) when the row was listed. An item written before
// identifiers existed has none (empty uid): it is named by its place alone.
//
// Two items may carry the same identifier (an item copied, a queue or
// history restored or edited by hand), so the place decides: the reference
// names the item at its place when that item carries its identifier. When
// it does not (the file changed since the row was listed, or no place is
// given), the reference names the one item that carries the identifier;
// when several do, it names none and the caller refuses and tells
// (kQVQRefAmbiguous): a repeated identifier never turns an action to
// another row. An item without an identifier is never named by another
// item's place.
struct TarkuQVQItemRef {
  std::string uid;
  int listId = -1;
};

// How a reference met the items.
enum TarkuQVQRefOutcome {
  kQVQRefAtItsPlace = 0,  // the item at its place carries its identifier
  kQVQRefMoved = 1,       // not at its place: the only item with its identifier
  kQVQRefGone = 2,        // no item is named by it
  kQVQRefAmbiguous = 3,   // not at its place, and several items carry it
};

// For the user: why an item was not found, from the outcome; empty for an
// item found. comp names the row ("" when not known).
std::string TarkuQVQRefRefusal(TarkuQVQRefOutcome outcome, const std::string& comp, const std::string& file);

// The item the reference names in the loaded list, with its current list
// id in *listId (-1 and null when none); *outcome tells how.
TarkuPISSRenderQueueItem* TarkuQVQFindItem(TarkuPISSRenderQueue* queue, const TarkuQVQItemRef& ref, int* listId,
                                          TarkuQVQRefOutcome* outcome = nullptr);

// Whether the item at place (1 for the first) is the item the reference
// names at its place: that place, and its identifier (none for a
// reference without one).
bool TarkuQVQRefNames(TarkuPISSRenderQueueItem* item, int place, const TarkuQVQItemRef& ref);

// The history's item the reference names, read by streaming: only that
// item is kept (*found; null when none is named), its place in *listId,
// *outcome telling how. The history is read up to the reference's place;
// whole only when the item there does not carry the identifier. 1 when
// the history was read; 0 with the history's problems telling why.
int TarkuQVQFindHistoryItem(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref,
                            std::unique_ptr<TarkuPISSRenderQueueItem>* found, int* listId,
                            TarkuQVQRefOutcome* outcome = nullptr);
// Removes the history's items the references name by a streaming rewrite
// (every other line kept byte for byte); *removed gets how many, and
// *outcomes (one per reference, in their order) how each was met: an
// ambiguous reference removes nothing. The history's lock is held from
// the first read to the last write. Items at their places go in one
// rewrite; an item found elsewhere by its identifier takes a second one.
// 1 when done (also when none was named); 0 with the history left as it
// was (after the first rewrite's changes when the second one failed).
// follow, spans and followed: a list's read point carried into the new
// file (TarkuPISSRenderQueueHistory::RewriteEachItem); after a second
// rewrite the point is forgotten (*followed false).
int TarkuQVQRemoveHistoryItems(TarkuPISSRenderQueueHistory* history, const std::vector<TarkuQVQItemRef>& refs,
                               int* removed = nullptr, TarkuPISSHistoryReadPoint* follow = nullptr,
                               std::vector<TarkuPISSRenderQueueHistory::RewrittenSpan>* spans = nullptr,
                               bool* followed = nullptr, std::vector<TarkuQVQRefOutcome>* outcomes = nullptr);
// Changes the history's item the reference names (change gets it read
// whole) by a streaming rewrite; *found tells whether an item was named,
// *outcome how. 1 when done (also when none was named); 0 with the
// history left as it was.
int TarkuQVQChangeHistoryItem(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref,
                              const std::function<void(TarkuPISSRenderQueueItem&)>& change, bool* found = nullptr,
                              TarkuQVQRefOutcome* outcome = nullptr);
// Sets an integer record of the history's item the reference names by a
// streaming rewrite; *found tells whether an item was named. 1 when done
// (also when none was named); 0 with the history left as it was.
int TarkuQVQSetHistoryInt(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref, const char* section,
                          const char* key, int32_t value, bool* found = nullptr, TarkuQVQRefOutcome* outcome = nullptr);
