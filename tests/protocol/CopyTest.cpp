// What copy() yields for every type, in one table.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LogCapture.h"
#include "ProtocolSamples.h"
#include "VexoIPCEvent.h"
#include "VexoLocalEvents.h"

namespace {

// The three outcomes the table can ask of copy(): kCopies wants a separate, equal event and no
// "Not copying" line, kNullSilent wants null without that line, and kNullLogged wants null with
// exactly one such line.
enum Copy { kCopies, kNullSilent, kNullLogged };

// The class name and the command must match what vexoIPCEventTypeInfo() reports for the number.
// The command alone does not identify a type: 17 and 43 both use "NEW_PREVIEW_TYPE".
struct Row {
  int type;
  const char* className;
  const char* command;
  Copy copy;
};

// The whole type table with each type's copy behaviour.
const Row kRows[] = {
    {0, "VexoProtocolPreviewEvent", "PreviewWork", kCopies},
    {1, "VexoProtocolRenderItemEvent", "RenderItem", kCopies},
    {2, "VexoProtocolAbortEvent", "Abort", kCopies},
    {3, "VexoProtocolCleanupEvent", "Cleanup", kCopies},
    {4, "VexoProtocolSuicideEvent", "Suicide", kCopies},
    {5, "VexoProtocolReadyEvent", "Ready", kCopies},
    {6, "VexoProcessDeathEvent", "Death", kCopies},
    {7, "VexoProtocolPreviewFrameDoneEvent", "PreviewFrameDone", kCopies},
    {8, "VexoProtocolRenderItemDoneEvent", "RenderItemDone", kCopies},
    {9, "VexoProtocolAbortedEvent", "Aborted", kCopies},
    {10, "VexoProtocolErrorEvent", "Error", kCopies},
    {11, "VexoProtocolViolationEvent", "ProtocolViolation", kCopies},
    {12, "VexoProcessStartingEvent", "Starting", kCopies},
    {13, "VexoEnabledEvent", "ENABLED", kNullSilent},
    {14, "VexoDisabledEvent", "DISABLED", kNullSilent},
    {15, "VexoUpdateAvailableEvent", "UPDATE_AVAIL", kCopies},
    {16, "VexoGenericPopupEvent", "GENERIC_POPUP", kCopies},
    {17, "VexoNewPreviewTypeEvent", "NEW_PREVIEW_TYPE", kCopies},
    {18, "VexoProtocolFrameRenderTaskSetupEvent", "FrameRenderTaskSetup", kCopies},
    {19, "VexoProtocolFrameRenderEvent", "FrameRenderWork", kCopies},
    {20, "VexoProtocolFrameEncodeTaskSetupEvent", "FrameEncodeTaskSetup", kCopies},
    {21, "VexoProtocolFrameEncodeEvent", "FrameEncodeWork", kCopies},
    {22, "VexoProtocolFrameRenderedEvent", "FrameRendered", kCopies},
    {23, "VexoProtocolFrameRenderTaskDoneEvent", "FrameRenderTaskDone", kCopies},
    {24, "VexoProtocolFrameEncodeAcceptedEvent", "FrameEncodeAccepted", kCopies},
    {25, "VexoProtocolFrameEncodingEvent", "FrameEncoding", kCopies},
    {26, "VexoProtocolFrameEncodeTaskDoneEvent", "FrameEncodeTaskDone", kCopies},
    {27, "VexoProtocolPauseEvent", "Pause", kCopies},
    {28, "VexoProtocolResumeEvent", "Resume", kCopies},
    {29, "VexoProgressUpdateEvent", "PROGRESS_UPDATE", kCopies},
    {30, "VexoProtocolFrameRenderCleanupEvent", "FrameRenderCleanup", kCopies},
    {31, "VexoProtocolPreviewSetupEvent", "PreviewSetup", kCopies},
    {32, "VexoProtocolRQReinitializeEvent", "RQReinitialize", kCopies},
    {33, "VexoProtocolRQItemStateEvent", "RQItemStateChange", kCopies},
    {34, "VexoProtocolRQItemStatusEvent", "RQItemStatusUpdate", kCopies},
    {35, "VexoProtocolPauseRQReqEvent", "PauseRQRequest", kCopies},
    {36, "VexoProtocolResumeRQReqEvent", "ResumeRQRequest", kCopies},
    {37, "VexoProtocolStartRQReqEvent", "StartRQRequest", kCopies},
    {38, "VexoProtocolStopRQReqEvent", "StopRQRequest", kCopies},
    {39, "VexoTooltipEvent", "STATUS_TOOLTIP", kCopies},
    {40, "VexoProtocolSpecRenderSetupEvent", "SpecRenderSetup", kCopies},
    {41, "VexoProtocolSpecRenderSetupDoneEvent", "SpecRenderSetupDone", kCopies},
    {42, "PreviewCleanupBGEvent", "VEXO_PREVIEW_CLEANUP_CMD", kNullLogged},
    {43, "VexoNewRenderTypeEvent", "NEW_PREVIEW_TYPE", kCopies},
    {44, "VexoProtocolRQCopyToAEEvent", "CopyToAE", kCopies},
    {45, "VexoProtocolRQCopyToAECompleteEvent", "CopyToAEComplete", kCopies},
    {46, "TarkuProtocolAddToQVQEvent", "AddToQVQ", kCopies},
    {47, "TarkuProtocolAddToQVQCompleteEvent", "AddToQVQComplete", kCopies},
};

}  // namespace

TEST(Copy, EveryTypeInOneTable) {
  // Ties the table to the type count, so a type added without a row here fails at once. The check
  // is fatal, because a walk over an incomplete table would prove little.
  ASSERT_EQ(static_cast<size_t>(kVexoIPCEventTypeCount), sizeof kRows / sizeof kRows[0]);
  for (const Row& row : kRows) {
    // All rows run through the same assertions, so the trace is what tells which type failed.
    SCOPED_TRACE(std::to_string(row.type) + " " + row.className);
    const VexoIPCEventTypeInfo* info = vexoIPCEventTypeInfo(row.type);
    // Fatal, because the next two lines dereference info.
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ(row.className, info->className);
    EXPECT_STREQ(row.command, info->command);

    std::unique_ptr<VexoIPCEvent> original = samples::make(row.type);
    ASSERT_TRUE(original);
    EXPECT_EQ(row.type, original->eventType);
    EXPECT_EQ(0, original->getPriority());
    // Even the types whose copy() gives null must serialize from their sample, so a missing
    // message is an error for each row.
    std::unique_ptr<VexoMetaMessage> meta(original->serialize());
    ASSERT_TRUE(meta);
    EXPECT_STREQ(row.command, meta->getMessageCommand());
    EXPECT_EQ(original->backgroundInstanceNumber, meta->getBackgroundInstanceNumber());

    // Created just before copy(), so that the count below belongs to this call and not to building
    // or serializing the sample.
    LogCapture log;
    std::unique_ptr<VexoIPCEvent> twin(original->copy());
    // The brackets keep the numbers apart: a search for "[1]" does not match a line about "[13]".
    int notCopying = log.count("Not copying:[" + std::to_string(row.type) + "]");
    if (row.copy == kCopies) {
      ASSERT_TRUE(twin);
      // Both pointers own what they hold. If copy() handed back the same object, it would be
      // deleted twice.
      EXPECT_NE(original.get(), twin.get());
      EXPECT_EQ(row.type, twin->eventType);
      // The fields are compared first and the message pairs afterwards, so a twin that holds equal
      // values but serializes them differently is caught too.
      EXPECT_EQ(samples::dump(original.get()), samples::dump(twin.get()));
      std::unique_ptr<VexoMetaMessage> twinMeta(twin->serialize());
      EXPECT_EQ(samples::pairs(meta.get()), samples::pairs(twinMeta.get()));
      EXPECT_EQ(0, notCopying);
    } else {
      EXPECT_EQ(nullptr, twin);
      // Row 42 must log one line, while rows 13 and 14 must log none. The quiet null is part of
      // the expected behaviour and not just the null itself.
      EXPECT_EQ(row.copy == kNullLogged ? 1 : 0, notCopying);
    }
  }
}

TEST(Copy, KeepsTheInstanceNumberAndTellsSharedCommandsApart) {
  std::unique_ptr<VexoIPCEvent> add = samples::make(kTarkuProtocolAddToQVQEvent);
  // Changed after the sample was built, so copy() has to take the field as it stands now and not a
  // value fixed at construction.
  add->backgroundInstanceNumber = 9;
  std::unique_ptr<VexoIPCEvent> addCopy(add->copy());
  EXPECT_EQ(9, addCopy->backgroundInstanceNumber);

  // These two types share one command, so a copy that picked the class by command could return the
  // wrong one. The different values, 2 and 1, also show a mix-up. The type is checked before each
  // cast relies on it.
  VexoNewPreviewTypeEvent preview(0, 2);
  VexoNewRenderTypeEvent render(0, 1);
  std::unique_ptr<VexoIPCEvent> p(preview.copy()), r(render.copy());
  EXPECT_EQ(kVexoNewPreviewTypeEvent, p->eventType);
  EXPECT_EQ(2, static_cast<VexoNewPreviewTypeEvent*>(p.get())->PreviewType);
  EXPECT_EQ(kVexoNewRenderTypeEvent, r->eventType);
  EXPECT_EQ(1, static_cast<VexoNewRenderTypeEvent*>(r.get())->RenderType);
}

TEST(Copy, TextsWithLineEndsCopyWhole) {
  // A copy never goes through the framed text, so it carries what the
  // framed text would refuse.
  VexoProgressUpdateEvent progress(0, 1, "two\nlines", 1, 2, 3, 4, 5);
  std::unique_ptr<VexoIPCEvent> twin(progress.copy());
  EXPECT_STREQ("two\nlines", static_cast<VexoProgressUpdateEvent*>(twin.get())->CompName);
  EXPECT_EQ("", samples::frame(&progress));  // refused as text
}

TEST(Copy, PopupsWithAndWithoutTheirOwnDescription) {
  VexoGenericPopupEvent own(0, "Please select a composition, then try again.", nullptr, 1);
  // serialize() returns null for this popup, so its copy cannot come from a detour through the
  // message form. It has to be made from the fields directly.
  std::unique_ptr<VexoMetaMessage> none(own.serialize());
  EXPECT_EQ(nullptr, none);
  std::unique_ptr<VexoIPCEvent> twin(own.copy());
  ASSERT_TRUE(twin);
  EXPECT_EQ(samples::dump(&own), samples::dump(twin.get()));
  // Neither constructor call in this test passes 606, yet both copies must carry it.
  EXPECT_EQ(606, twin->backgroundInstanceNumber);

  // Built from a kind alone: the copy must keep kind 6 and still report that it has no description
  // of its own.
  VexoGenericPopupEvent kind(6);
  std::unique_ptr<VexoIPCEvent> kindCopy(kind.copy());
  EXPECT_EQ(606, kindCopy->backgroundInstanceNumber);
  EXPECT_FALSE(static_cast<VexoGenericPopupEvent*>(kindCopy.get())->hasOwnDescription());
  EXPECT_EQ(6, static_cast<VexoGenericPopupEvent*>(kindCopy.get())->getKind());
}

TEST(Copy, UnknownTypeNumbersYieldNothing) {
  // Valid numbers run from 0 to 47, so -1 and 48 test both edges and 1000 a value far outside.
  for (int type : {-1, 48, 1000}) {
    LogCapture log;
    VexoProtocolReadyEvent ready(0);
    // The object stays a Ready event and just its number changes, which shows that copy() decides
    // by eventType and not by the C++ class.
    ready.eventType = type;
    EXPECT_EQ(nullptr, std::unique_ptr<VexoIPCEvent>(ready.copy()));
    EXPECT_EQ(1, log.count("Not copying:[" + std::to_string(type) + "]"));
  }
}
