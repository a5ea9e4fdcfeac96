// The records of one Quevane queue item in "RQ.txt" and "RQ-History.txt":
// sections, keys and status values shared by the plug-in and Quevane, the
// writers' rules (set = change or add; values the store can read back) and
// the item's identity.
//
// An item's list id changes whenever another process removes or reorders
// items, so code that edits an item later than it read the list names it by
// its identifier alone, the record "KeyValuePair"/"QVQItemUID"
// (TarkuQVQItemRef); the store keeps it one item's own (TarkuPISSRenderQueue.h).
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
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

// Names a queued item by its identifier alone, wherever it stands now: the
// job's item and its records, Quevane's row actions, Send to AE's row and
// its mark, a journal line. A reference that finds no item with its
// identifier, or two, names none: the caller refuses and tells
// (TarkuQVQRefRefusal), and never turns to the item that stands at the
// row's old place. A place (a list id) is good only inside the load that
// read it.
//
// A row names its item only when it can name it for sure, by the store's
// identity rule (stated in full in TarkuPISSRenderQueue.h): a row read from
// a file names its item by the identifier it read only when it had one and
// no item before it in that file carried the same one. Any other row (uid
// empty: TarkuQVQRowRef, or a list that saw the identifier before) names no
// item; an action on it is refused (kQVQRefUnnamed), and the action writes
// the file where it can, so that the list read again names the item by its
// own identifier.
struct TarkuQVQItemRef {
  TarkuQVQItemRef() = default;
  TarkuQVQItemRef(std::string id, int place = -1, std::string shownAs = std::string())
      : uid(std::move(id)), listId(place), shown(std::move(shownAs)) {}
  std::string uid;  // empty: names no item
  int listId = -1;  // where the row stood when read (1 for the first): for texts only
  std::string shown;  // how Quevane shows the item (TarkuQVQShownName): for texts only
};

// How Quevane shows an item, for the user's texts: its composition and
// the file name of its first output ("\"Comp\" (output \"f_[#####].tif\")");
// empty when the item holds neither.
std::string TarkuQVQShownName(TarkuPISSRenderQueueItem* item);
// The item's name in a text: its shown name, else "item <listId>" (1 for
// the first, as Quevane counts), else "the item".
std::string TarkuQVQNameInText(const TarkuQVQItemRef& ref);

// How a reference met the items.
enum TarkuQVQRefOutcome {
  kQVQRefFound = 0,      // the one item with its identifier
  kQVQRefGone = 1,       // no item carries its identifier
  kQVQRefAmbiguous = 2,  // several items carry it (added in the same transaction)
  kQVQRefUnnamed = 3,    // the row had no identifier of its own when read
};

// The reference of a row of a loaded queue at place (1 for the first): the
// item's identifier, empty when the load gave it (it had none, or repeated
// one of an item before it).
TarkuQVQItemRef TarkuQVQRowRef(TarkuPISSRenderQueueItem* item, int place);

// For the user: why an item was not acted on, from the outcome; empty for
// an item found. comp names the row ("" when not known), file the queue
// file.
std::string TarkuQVQRefRefusal(TarkuQVQRefOutcome outcome, const std::string& comp, const std::string& file);

// The item the reference names in the loaded list, with its list id in
// this load in *listId (-1 and null when none); *outcome tells how.
TarkuPISSRenderQueueItem* TarkuQVQFindItem(TarkuPISSRenderQueue* queue, const TarkuQVQItemRef& ref, int* listId,
                                          TarkuQVQRefOutcome* outcome = nullptr);

// The history's item the reference names (the first item in file order
// that carries its identifier), read by streaming up to it: only that item
// is kept (*found; null when none is named), its place in *listId,
// *outcome telling how. 1 when the history was read; 0 with the history's
// problems telling why.
int TarkuQVQFindHistoryItem(TarkuPISSRenderQueueHistory* history, const TarkuQVQItemRef& ref,
                            std::unique_ptr<TarkuPISSRenderQueueItem>* found, int* listId,
                            TarkuQVQRefOutcome* outcome = nullptr);
// Removes the history's items the references name by one streaming
// rewrite (every other line kept byte for byte, items repeating an
// identifier given their own); *removed gets how many, and *outcomes (one
// per reference, in their order) how each was met. 1 when done (also when
// none was named); 0 with the history left as it was. follow, spans and
// followed: a list's read point carried into the new file
// (TarkuPISSRenderQueueHistory::RewriteEachItem).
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
// Gives each item of the history that has no identifier of its own one,
// by a streaming rewrite that writes only when one was missing. 1 when
// done; 0 with the history left as it was.
int TarkuQVQGiveHistoryIdentities(TarkuPISSRenderQueueHistory* history);
