// Messages that never leave their process: child start and death notices,
// what the status icon should show, and clean-up events a background
// instance queues to itself. Their text form is used only to copy them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VexoIPCEvent.h"
#include "VexoProtocolEvents.h"

VEXO_DECLARE_FIELDLESS_EVENT(VexoProcessDeathEvent);                // 6 "Death"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProcessStartingEvent);             // 12 "Starting"
VEXO_DECLARE_FIELDLESS_EVENT(VexoEnabledEvent);                     // 13 "ENABLED" (no copy)
VEXO_DECLARE_FIELDLESS_EVENT(VexoDisabledEvent);                    // 14 "DISABLED" (no copy)
VEXO_DECLARE_FIELDLESS_EVENT(VexoUpdateAvailableEvent);             // 15 "UPDATE_AVAIL"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolFrameRenderCleanupEvent);  // 30 "FrameRenderCleanup"

// 42 "VEXO_PREVIEW_CLEANUP_CMD": has the preview worker's clean-up run from
// the idle hook of a background instance. Instance number 0; no copy.
class PreviewCleanupBGEvent : public VexoIPCEvent {
 public:
  PreviewCleanupBGEvent();
  explicit PreviewCleanupBGEvent(VexoMetaMessage* message);
  ~PreviewCleanupBGEvent() override;
  VexoMetaMessage* serialize() override;
};

// 17 "NEW_PREVIEW_TYPE": the user chose a new preview mode (0 standard,
// 1 RAM, 2 shift-RAM).
class VexoNewPreviewTypeEvent : public VexoIPCEvent {
 public:
  VexoNewPreviewTypeEvent(int32_t instance, int32_t previewType);
  explicit VexoNewPreviewTypeEvent(VexoMetaMessage* message);
  ~VexoNewPreviewTypeEvent() override;
  VexoMetaMessage* serialize() override;

  int32_t PreviewType;  // "PREVIEW_TYPE_KEY"
};

// 43 "NEW_PREVIEW_TYPE" as well: the user chose a new render mode (0 host
// render, 1 Fast render, 2 Quevane queue render).
class VexoNewRenderTypeEvent : public VexoIPCEvent {
 public:
  VexoNewRenderTypeEvent(int32_t instance, int32_t renderType);
  explicit VexoNewRenderTypeEvent(VexoMetaMessage* message);
  ~VexoNewRenderTypeEvent() override;
  VexoMetaMessage* serialize() override;

  int32_t RenderType;  // "RENDER_TYPE_KEY"
};

// 29 "PROGRESS_UPDATE": progress of the running job for the status icon.
class VexoProgressUpdateEvent : public VexoIPCEvent {
 public:
  VexoProgressUpdateEvent(int32_t instance, int32_t jobType, const char* compName,
                          int32_t rqItem, int32_t percentDone, int32_t totalFrames,
                          int32_t completedFrames, int32_t pendingFrames);
  explicit VexoProgressUpdateEvent(VexoMetaMessage* message);
  ~VexoProgressUpdateEvent() override;
  VexoMetaMessage* serialize() override;

  int32_t JobType;          // "AMB_ACT_KEY", the kind of job
  char* CompName;           // "COMP_NAME_KEY"
  int32_t RQItem;           // "RQITEM_KEY"
  int32_t PercentDone;      // "PERCENT_KEY"
  int32_t TotalFrames;      // "TOTAL_FRAMES_KEY"
  int32_t CompletedFrames;  // "COMPLETED_FRAMES_KEY"
  int32_t PendingFrames;    // "PENDING_FRAMES_KEY"
};

// 39 "STATUS_TOOLTIP": a new tooltip for the status icon. Instance number
// always 0.
class VexoTooltipEvent : public VexoIPCEvent {
 public:
  explicit VexoTooltipEvent(const char* tip);  // null gives an empty tip
  explicit VexoTooltipEvent(std::nullptr_t) : VexoTooltipEvent(static_cast<const char*>(nullptr)) {}
  explicit VexoTooltipEvent(VexoMetaMessage* message);
  ~VexoTooltipEvent() override;
  VexoMetaMessage* serialize() override;

  // The tip, or null when it is empty.
  const char* getTip() const;

 private:
  char* m_tip;
};

// The description of one status-icon notice: a flat record copied by value.
struct ToasterPopupInfo {
  char text[1024];  // zero-terminated
  char link[1024];  // zero-terminated; empty for none
  int32_t backgroundStyle;
  int32_t xOffset;
  int32_t yOffset;
  int32_t fontSize;
  int32_t fontRed;
  int32_t fontGreen;
  int32_t fontBlue;
  int32_t displayTime;  // milliseconds
  int32_t showClose;    // non-zero: the notice has a close button
};

// The kind of a notice, 0 to 16; it selects a preset of the table.
typedef int32_t POPUP_TYPE;
constexpr POPUP_TYPE kVexoPopupKindCount = 17;

// 16 "GENERIC_POPUP": a notice for the status icon. Instance number 606.
class VexoGenericPopupEvent : public VexoIPCEvent {
 public:
  // Everything from the kind's preset.
  explicit VexoGenericPopupEvent(POPUP_TYPE kind);
  // A description of its own: text and link (null: empty) copied unchanged,
  // cut to 1023 characters each; the numbers from the kind's preset; the
  // close flag as given (any non-zero value means a close button).
  VexoGenericPopupEvent(POPUP_TYPE kind, const char* text, const char* link, int showClose);
  // The kind from "POPUP_KEY"; no description of its own.
  explicit VexoGenericPopupEvent(VexoMetaMessage* message);
  ~VexoGenericPopupEvent() override;

  // Null for a popup with a description of its own: it has no text form.
  VexoMetaMessage* serialize() override;

  // The popup's own description, else the kind's preset; an all-empty record
  // (error log) for a kind outside 0 to 16.
  ToasterPopupInfo getToasterInfo() const;
  POPUP_TYPE getKind() const { return m_kind; }
  bool hasOwnDescription() const { return m_info != nullptr; }

  // Where the presets take the event-history page's address from: a function
  // that returns a newly allocated (malloc) text or null when the process has
  // no event history. Set once by the plug-in before the first popup; without
  // it the links marked for the history stay empty.
  static void setEventHistoryAddressSource(char* (*source)());

 private:
  ToasterPopupInfo* m_info;
  POPUP_TYPE m_kind;
};
