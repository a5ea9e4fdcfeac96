/*
 * Implements events that stay inside the process: process states, preview and render type changes,
 * progress, tooltips and popup notices. Most follow one pattern: a constructor from values, a
 * constructor from a message, and a serialize() whose keys the message constructor reads back,
 * which is what copy() relies on. Popups differ, as they show either a shared preset picked by
 * kind or a description of their own. The presets are filled once, when the first popup is
 * constructed, so the source of the history address must be set before that.
 */
#include "VexoLocalEvents.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "VexoUpdatePage.h"
#include "Vexo_Logging.h"

// The commands repeat the texts in rows 6, 12, 13, 14, 15 and 30 of kVexoIPCEventTypeTable, so a
// change in one place has to be made in the other.
VEXO_DEFINE_FIELDLESS_EVENT(VexoProcessDeathEvent, kVexoProcessDeathEvent, "Death")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProcessStartingEvent, kVexoProcessStartingEvent, "Starting")
VEXO_DEFINE_FIELDLESS_EVENT(VexoEnabledEvent, kVexoEnabledEvent, "ENABLED")
VEXO_DEFINE_FIELDLESS_EVENT(VexoDisabledEvent, kVexoDisabledEvent, "DISABLED")
VEXO_DEFINE_FIELDLESS_EVENT(VexoUpdateAvailableEvent, kVexoUpdateAvailableEvent, "UPDATE_AVAIL")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolFrameRenderCleanupEvent,
                            kVexoProtocolFrameRenderCleanupEvent, "FrameRenderCleanup")

namespace {
int32_t instanceOf(VexoMetaMessage* message) {
  // Without a message the number is -1, the same value a new event starts with.
  return message ? message->getBackgroundInstanceNumber() : -1;
}
}  // namespace

// ---------------------------------------------------------------------------
// 42 VEXO_PREVIEW_CLEANUP_CMD

PreviewCleanupBGEvent::PreviewCleanupBGEvent() : VexoIPCEvent(0) {
  // Replaces the -1 of the base constructor. The constructor from a message takes the message's
  // number instead.
  backgroundInstanceNumber = 0;
  eventType = kPreviewCleanupBGEvent;
}

PreviewCleanupBGEvent::PreviewCleanupBGEvent(VexoMetaMessage* message) : VexoIPCEvent(0) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kPreviewCleanupBGEvent;
}

PreviewCleanupBGEvent::~PreviewCleanupBGEvent() {}

VexoMetaMessage* PreviewCleanupBGEvent::serialize() {
  return startMessage("VEXO_PREVIEW_CLEANUP_CMD");
}

// ---------------------------------------------------------------------------
// 17 and 43 NEW_PREVIEW_TYPE

VexoNewPreviewTypeEvent::VexoNewPreviewTypeEvent(int32_t instance, int32_t previewType)
    : VexoIPCEvent(0), PreviewType(previewType) {
  backgroundInstanceNumber = instance;
  eventType = kVexoNewPreviewTypeEvent;
}

VexoNewPreviewTypeEvent::VexoNewPreviewTypeEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0), PreviewType(atoiValue(message, "PREVIEW_TYPE_KEY")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoNewPreviewTypeEvent;
}

VexoNewPreviewTypeEvent::~VexoNewPreviewTypeEvent() {}

VexoMetaMessage* VexoNewPreviewTypeEvent::serialize() {
  VexoMetaMessage* m = startMessage("NEW_PREVIEW_TYPE");
  m->addKeyIntValuePair("PREVIEW_TYPE_KEY", PreviewType);
  return m;
}

VexoNewRenderTypeEvent::VexoNewRenderTypeEvent(int32_t instance, int32_t renderType)
    : VexoIPCEvent(0), RenderType(renderType) {
  backgroundInstanceNumber = instance;
  eventType = kVexoNewRenderTypeEvent;
}

VexoNewRenderTypeEvent::VexoNewRenderTypeEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0), RenderType(atoiValue(message, "RENDER_TYPE_KEY")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoNewRenderTypeEvent;
}

VexoNewRenderTypeEvent::~VexoNewRenderTypeEvent() {}

VexoMetaMessage* VexoNewRenderTypeEvent::serialize() {
  // The command is the same as for type 17, and the pair's key is what differs. Rebuilding this
  // event therefore needs its type number, which copy() passes to the factory.
  VexoMetaMessage* m = startMessage("NEW_PREVIEW_TYPE");
  m->addKeyIntValuePair("RENDER_TYPE_KEY", RenderType);
  return m;
}

// ---------------------------------------------------------------------------
// 29 PROGRESS_UPDATE

VexoProgressUpdateEvent::VexoProgressUpdateEvent(int32_t instance, int32_t jobType,
                                                 const char* compName, int32_t rqItem,
                                                 int32_t percentDone, int32_t totalFrames,
                                                 int32_t completedFrames, int32_t pendingFrames)
    : VexoIPCEvent(0),
      JobType(jobType),
      CompName(dupText(compName)),
      RQItem(rqItem),
      PercentDone(percentDone),
      TotalFrames(totalFrames),
      CompletedFrames(completedFrames),
      PendingFrames(pendingFrames) {
  backgroundInstanceNumber = instance;
  eventType = kVexoProgressUpdateEvent;
}

VexoProgressUpdateEvent::VexoProgressUpdateEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      JobType(atoiValue(message, "AMB_ACT_KEY")),
      CompName(takeText(message, "COMP_NAME_KEY")),
      RQItem(atoiValue(message, "RQITEM_KEY")),
      PercentDone(atoiValue(message, "PERCENT_KEY")),
      TotalFrames(atoiValue(message, "TOTAL_FRAMES_KEY")),
      CompletedFrames(atoiValue(message, "COMPLETED_FRAMES_KEY")),
      PendingFrames(atoiValue(message, "PENDING_FRAMES_KEY")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProgressUpdateEvent;
}

// CompName comes from strdup in both constructors, so it is released with free() and not with
// delete. Copy construction is deleted in the base class, so no second object shares the pointer.
VexoProgressUpdateEvent::~VexoProgressUpdateEvent() { free(CompName); }

VexoMetaMessage* VexoProgressUpdateEvent::serialize() {
  VexoMetaMessage* m = startMessage("PROGRESS_UPDATE");
  m->addKeyIntValuePair("AMB_ACT_KEY", JobType);
  m->addKeyValuePair("COMP_NAME_KEY", CompName);
  m->addKeyIntValuePair("RQITEM_KEY", RQItem);
  m->addKeyIntValuePair("PERCENT_KEY", PercentDone);
  m->addKeyIntValuePair("TOTAL_FRAMES_KEY", TotalFrames);
  m->addKeyIntValuePair("COMPLETED_FRAMES_KEY", CompletedFrames);
  m->addKeyIntValuePair("PENDING_FRAMES_KEY", PendingFrames);
  return m;
}

// ---------------------------------------------------------------------------
// 39 STATUS_TOOLTIP

VexoTooltipEvent::VexoTooltipEvent(const char* tip) : VexoIPCEvent(0), m_tip(dupText(tip)) {
  backgroundInstanceNumber = 0;
  eventType = kVexoTooltipEvent;
}

VexoTooltipEvent::VexoTooltipEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0), m_tip(takeText(message, "Tooltip")) {
  // The number in the message is ignored: a tooltip built either way starts with instance 0.
  backgroundInstanceNumber = 0;
  eventType = kVexoTooltipEvent;
}

VexoTooltipEvent::~VexoTooltipEvent() { free(m_tip); }

// An empty tip and a null one are stored alike, and both come back as null. Otherwise the pointer
// belongs to the event and is valid only as long as the event lives.
const char* VexoTooltipEvent::getTip() const { return m_tip[0] ? m_tip : nullptr; }

VexoMetaMessage* VexoTooltipEvent::serialize() {
  // The message is built by hand instead of with startMessage, so it carries instance 0 even if
  // backgroundInstanceNumber was changed after construction.
  VexoMetaMessage* m = new VexoMetaMessage();
  m->setBackgroundInstanceNumber(0);
  m->setMessageCommand("STATUS_TOOLTIP");
  m->addKeyValuePair("Tooltip", m_tip);
  return m;
}

// ---------------------------------------------------------------------------
// 16 GENERIC_POPUP and its preset table

namespace {

const char kProductName[] = "Ambrel Pro";
constexpr int32_t kPopupInstance = 606;

// Rows name a kind of link because the addresses are not known at compile time; fillPresets looks
// them up.
enum LinkKind { kNoLink, kHistoryLink, kUpdateLink };

// The rows below are filled by position, so a field added or moved here shifts the meaning of
// every number in them.
struct PresetRow {
  const char* text;  // null: no text of its own
  LinkKind link;
  int32_t background, x, y, fontSize, displayTime, showClose;
};

// The index is the popup kind, so rows must not be reordered. Rows 8, 9 and 11 are blank. Row 10
// has a layout but no text, which leaves the wording to the constructor that takes one. Rows 0 and
// 16 differ only in display time, 15000 against -1.
const PresetRow kPresetRows[kVexoPopupKindCount] = {
    /* 0 */ {"Halcyra %s has encountered an error.", kHistoryLink, 1, 45, 25, 16, 15000, 2},
    /* 1 */ {"Halcyra %s has encountered an error.", kHistoryLink, 1, 45, 20, 16, 15000, 0},
    /* 2 */ {"Skip Existing Files must be enabled in your Render Settings for %s to optimize "
             "render performance.",
             kNoLink, 1, 45, 20, 16, 5000, 0},
    /* 3 */ {"%s is Initializing", kNoLink, 2, 42, 15, 15, 3000, 0},
    /* 4 */ {"%s is Ready", kNoLink, 2, 42, 15, 16, 3000, 0},
    /* 5 */ {"An update is available.", kUpdateLink, 0, 45, 20, 18, 20000, 0},
    /* 6 */ {"The After Effects Render Queue does not contain any Queued Items.", kNoLink, 1, 45,
             20, 16, 5000, 0},
    /* 7 */ {"", kNoLink, 2, 45, 10, 15, 5000, 0},
    /* 8 */ {nullptr, kNoLink, 0, 0, 0, 0, 0, 0},
    /* 9 */ {nullptr, kNoLink, 0, 0, 0, 0, 0, 0},
    /* 10 */ {nullptr, kNoLink, 1, 45, 25, 16, 15000, 1},
    /* 11 */ {nullptr, kNoLink, 0, 0, 0, 0, 0, 0},
    /* 12 */ {"Check your config. Not enough processes to continue Render.", kNoLink, 1, 45, 20,
              16, 5000, 0},
    /* 13 */ {"%s Quevane has completed rendering all items in the Render Queue.", kNoLink, 0, 45,
              20, 16, 5000, 0},
    /* 14 */ {"Quevane is already running.", kNoLink, 1, 45, 20, 16, 5000, 0},
    /* 15 */ {"One or more queued items contains audio only output. Progress will not update "
              "properly for that item.",
              kHistoryLink, 1, 45, 20, 16, 5000, 0},
    /* 16 */ {"Halcyra %s has encountered an error.", kHistoryLink, 1, 45, 25, 16, -1, 2},
};

char* (*g_historyAddressSource)() = nullptr;
// Written only by fillPresets under the once flag and just read afterwards, so readers need no
// lock.
ToasterPopupInfo g_presets[kVexoPopupKindCount];
std::once_flag g_presetsFilled;

// Copies text into a 1024-byte field, cut to 1023 characters (logged).
void copyField(char* field, const char* text, const char* what) {
  // The size of the text field is used for the link field too, so both must stay equally large.
  // Clearing the whole field first supplies the closing zero and makes a null text an empty one. A
  // text of 1030 characters keeps its first 1023.
  const size_t size = sizeof(ToasterPopupInfo::text);
  memset(field, 0, size);
  if (!text) return;
  size_t length = strlen(text);
  if (length > size - 1) {
    vexo_logWarning("VexoGenericPopupEvent - notice %s of %zu characters cut to %zu", what,
                    length, size - 1);
    length = size - 1;
  }
  memcpy(field, text, length);
}

void fillPresets() {
  // Without a source, rows with a history link get an empty one. The returned string is owned here
  // and released after the loop, when the presets hold their own copies.
  char* history = g_historyAddressSource ? g_historyAddressSource() : nullptr;
  memset(g_presets, 0, sizeof g_presets);
  for (int32_t kind = 0; kind < kVexoPopupKindCount; ++kind) {
    const PresetRow& row = kPresetRows[kind];
    ToasterPopupInfo& info = g_presets[kind];
    if (row.text) {
      // Only texts with a placeholder go through snprintf; row 3 becomes "Ambrel Pro is
      // Initializing". The others are copied as they are.
      if (strstr(row.text, "%s")) {
        // The preset texts are fixed formats holding at most one "%s".
        snprintf(info.text, sizeof info.text, row.text, kProductName);
      } else {
        copyField(info.text, row.text, "text");
      }
    }
    if (row.link == kHistoryLink) copyField(info.link, history, "link");
    if (row.link == kUpdateLink) copyField(info.link, vexoUpdatePageURL().c_str(), "link");
    info.backgroundStyle = row.background;
    info.xOffset = row.x;
    info.yOffset = row.y;
    info.fontSize = row.fontSize;
    info.fontRed = info.fontGreen = info.fontBlue = 0;
    info.displayTime = row.displayTime;
    info.showClose = row.showClose;
  }
  free(history);
}

// Each popup constructor calls this first. Threads that arrive during the filling wait until it is
// finished, so none sees a half-filled table.
void ensurePresets() { std::call_once(g_presetsFilled, fillPresets); }

bool kindInRange(POPUP_TYPE kind) { return kind >= 0 && kind < kVexoPopupKindCount; }

}  // namespace

void VexoGenericPopupEvent::setEventHistoryAddressSource(char* (*source)()) {
  // Has no effect on the presets once the first popup exists. The pointer is stored without a
  // lock, so it should be set before other threads create popups.
  g_historyAddressSource = source;
}

VexoGenericPopupEvent::VexoGenericPopupEvent(POPUP_TYPE kind)
    : VexoIPCEvent(0), m_info(nullptr), m_kind(kind) {
  // m_info stays null, which marks a popup that shows its preset. A kind outside the table is not
  // reported here but in getToasterInfo().
  ensurePresets();
  backgroundInstanceNumber = kPopupInstance;
  eventType = kVexoGenericPopupEvent;
}

VexoGenericPopupEvent::VexoGenericPopupEvent(POPUP_TYPE kind, const char* text,
                                             const char* link, int showClose)
    : VexoIPCEvent(0), m_info(new ToasterPopupInfo), m_kind(kind) {
  ensurePresets();
  backgroundInstanceNumber = kPopupInstance;
  eventType = kVexoGenericPopupEvent;
  memset(m_info, 0, sizeof *m_info);
  // The preset supplies style, offsets, font and display time, and the arguments then replace
  // text, link and close setting. Kind 10 thus keeps its offsets 45 and 25 and its time of 15000.
  // An unknown kind still shows the given text, with all the layout values at 0.
  if (kindInRange(kind)) {
    *m_info = g_presets[kind];
  } else {
    vexo_logError("VexoGenericPopupEvent - no notice kind %d", kind);
    memset(m_info, 0, sizeof *m_info);
  }
  copyField(m_info->text, text, "text");
  copyField(m_info->link, link, "link");
  m_info->showClose = showClose;
}

VexoGenericPopupEvent::VexoGenericPopupEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0), m_info(nullptr), m_kind(atoiValue(message, "POPUP_KEY")) {
  ensurePresets();
  // Takes the message's number and not the fixed popup number, so a copy keeps whatever number the
  // original had. A missing POPUP_KEY would select kind 0.
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoGenericPopupEvent;
}

VexoGenericPopupEvent::~VexoGenericPopupEvent() { delete m_info; }

ToasterPopupInfo VexoGenericPopupEvent::getToasterInfo() const {
  // The popup's own description wins over the preset of its kind. The result is a copy, so a
  // caller may change it without touching the shared presets.
  if (m_info) return *m_info;
  if (kindInRange(m_kind)) return g_presets[m_kind];
  vexo_logError("VexoGenericPopupEvent::getToasterInfo() - no notice kind %d", m_kind);
  ToasterPopupInfo empty;
  memset(&empty, 0, sizeof empty);
  return empty;
}

VexoMetaMessage* VexoGenericPopupEvent::serialize() {
  // The text form holds only the kind, so an own description would be lost in it. copy() handles
  // such popups before it calls serialize().
  if (m_info) return nullptr;
  VexoMetaMessage* m = startMessage("GENERIC_POPUP");
  m->addKeyIntValuePair("POPUP_KEY", m_kind);
  return m;
}
