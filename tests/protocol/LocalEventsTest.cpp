// Status-icon notices, tooltips and the other in-process events.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "LogCapture.h"
#include "ProtocolSamples.h"
#include "VexoLocalEvents.h"

namespace {

// Counts calls over the whole program, not per test, so the check for exactly one call holds
// however many notices other tests have made before it.
int g_addressCalls = 0;
const char* g_address = "file:///home/ed/.config/Halcyra/Ambrel/EventHistory.html";

// Hands out a new strdup copy on each call, so a string given out earlier doesn't change when
// g_address is pointed elsewhere.
char* historyAddress() {
  ++g_addressCalls;
  return strdup(g_address);
}

// The source is set before any notice is made in this program, as the
// plug-in does at start-up.
struct SetSource {
  SetSource() { VexoGenericPopupEvent::setEventHistoryAddressSource(historyAddress); }
} g_setSource;

// Copies the characters at start-up, so it keeps the first address while g_address is moved.
const std::string kHistory = g_address;

}  // namespace

// Builds a notice from its kind alone and compares the record with the expected row. Kind 5 is
// checked after the loop because its link is matched only by its beginning.
TEST(Popup, PresetTable) {
  struct Row {
    int kind;
    const char* text;
    std::string link;
    int background, x, y, font, ms, close;
  } rows[] = {
      {0, "Halcyra Ambrel Pro has encountered an error.", kHistory, 1, 45, 25, 16, 15000, 2},
      {1, "Halcyra Ambrel Pro has encountered an error.", kHistory, 1, 45, 20, 16, 15000, 0},
      {2,
       "Skip Existing Files must be enabled in your Render Settings for Ambrel Pro to optimize "
       "render performance.",
       "", 1, 45, 20, 16, 5000, 0},
      {3, "Ambrel Pro is Initializing", "", 2, 42, 15, 15, 3000, 0},
      {4, "Ambrel Pro is Ready", "", 2, 42, 15, 16, 3000, 0},
      {6, "The After Effects Render Queue does not contain any Queued Items.", "", 1, 45, 20, 16,
       5000, 0},
      {7, "", "", 2, 45, 10, 15, 5000, 0},
      {8, "", "", 0, 0, 0, 0, 0, 0},
      {10, "", "", 1, 45, 25, 16, 15000, 1},
      {12, "Check your config. Not enough processes to continue Render.", "", 1, 45, 20, 16, 5000,
       0},
      {13, "Ambrel Pro Quevane has completed rendering all items in the Render Queue.", "", 0, 45,
       20, 16, 5000, 0},
      {14, "Quevane is already running.", "", 1, 45, 20, 16, 5000, 0},
      {15,
       "One or more queued items contains audio only output. Progress will not update properly "
       "for that item.",
       kHistory, 1, 45, 20, 16, 5000, 0},
      {16, "Halcyra Ambrel Pro has encountered an error.", kHistory, 1, 45, 25, 16, -1, 2},
  };
  for (const Row& r : rows) {
    // The rows share the same check lines, so this trace is what tells which kind failed.
    SCOPED_TRACE("kind " + std::to_string(r.kind));
    VexoGenericPopupEvent popup(r.kind);
    EXPECT_EQ(606, popup.backgroundInstanceNumber);
    EXPECT_FALSE(popup.hasOwnDescription());
    ToasterPopupInfo info = popup.getToasterInfo();
    EXPECT_STREQ(r.text, info.text);
    EXPECT_EQ(r.link, info.link);
    EXPECT_EQ(r.background, info.backgroundStyle);
    EXPECT_EQ(r.x, info.xOffset);
    EXPECT_EQ(r.y, info.yOffset);
    EXPECT_EQ(r.font, info.fontSize);
    EXPECT_EQ(0, info.fontRed);
    EXPECT_EQ(0, info.fontGreen);
    EXPECT_EQ(0, info.fontBlue);
    EXPECT_EQ(r.ms, info.displayTime);
    EXPECT_EQ(r.close, info.showClose);
  }
  ToasterPopupInfo update = VexoGenericPopupEvent(5).getToasterInfo();
  EXPECT_STREQ("An update is available.", update.text);
  EXPECT_EQ(0, strncmp("https://", update.link, 8));
  EXPECT_EQ(18, update.fontSize);
  EXPECT_EQ(20000, update.displayTime);
}

// Making the first notice guarantees that the table is filled even when this test runs alone. The
// address is then changed, and the second notice must still give the old one, which shows that the
// stored text is used and the source isn't asked again.
TEST(Popup, TableIsFilledOnceAndNeverRefreshed) {
  VexoGenericPopupEvent first(0);
  const char* before = g_address;
  g_address = "file:///elsewhere.html";
  VexoGenericPopupEvent second(1);
  EXPECT_EQ(kHistory, second.getToasterInfo().link);
  // EXPECT_EQ doesn't stop the test on failure, so the address is put back even when the check
  // above fails.
  g_address = before;
  EXPECT_EQ(1, g_addressCalls);
}

TEST(Popup, OwnDescription) {
  // Kind 0 supplies only the style here: 45, 25, 16 and 15000 match its preset row, while its
  // history link and its close value of 2 give way to the arguments, an empty link and 0.
  VexoGenericPopupEvent own(0, "Please select a composition, then try again.", nullptr, 0);
  EXPECT_TRUE(own.hasOwnDescription());
  ToasterPopupInfo info = own.getToasterInfo();
  EXPECT_STREQ("Please select a composition, then try again.", info.text);
  EXPECT_STREQ("", info.link);
  EXPECT_EQ(1, info.backgroundStyle);
  EXPECT_EQ(45, info.xOffset);
  EXPECT_EQ(25, info.yOffset);
  EXPECT_EQ(16, info.fontSize);
  EXPECT_EQ(15000, info.displayTime);
  EXPECT_EQ(0, info.showClose);
  // A notice with its own text has no text form, so serialize gives null. The unique_ptr frees the
  // message should one come back after all.
  EXPECT_EQ(nullptr, std::unique_ptr<VexoMetaMessage>(own.serialize()));

  // Links with "%" arrive unchanged; close flags other than 0 and 1 are kept.
  VexoGenericPopupEvent percent(2, nullptr, "http://host/a%20b%s%d", 33);
  info = percent.getToasterInfo();
  // A null text beside a link gives an empty text, not the preset sentence of kind 2.
  EXPECT_STREQ("", info.text);
  EXPECT_STREQ("http://host/a%20b%s%d", info.link);
  EXPECT_EQ(33, info.showClose);
  EXPECT_EQ(5000, info.displayTime);

  // Texts longer than the record are cut to 1023 characters, with a warning.
  LogCapture log;
  std::string longText(3000, 't');
  // Text and link are both 3000 characters long, so both are cut and the log holds two warnings.
  VexoGenericPopupEvent cut(1, longText.c_str(), longText.c_str(), 1);
  info = cut.getToasterInfo();
  EXPECT_EQ(1023u, strlen(info.text));
  EXPECT_EQ(1023u, strlen(info.link));
  EXPECT_EQ(2, log.count("cut to 1023"));
}

TEST(Popup, TextFormCarriesTheKindOnly) {
  VexoGenericPopupEvent popup(12);
  EXPECT_EQ("Vexo-MSG:GENERIC_POPUP\nVexo-POPUP_KEY:12\nVexo-MSGEND:\n", samples::frame(&popup));
  std::unique_ptr<VexoMetaMessage> meta(popup.serialize());
  VexoGenericPopupEvent back(meta.get());
  EXPECT_EQ(12, back.getKind());
  // The frame above has no line for the instance number, yet the event read back has 606 again.
  EXPECT_EQ(606, back.backgroundInstanceNumber);
  EXPECT_FALSE(back.hasOwnDescription());
}

TEST(Popup, KindOutsideTheTableGivesAnEmptyRecord) {
  LogCapture log;
  // -1 and 17 lie just outside kinds 0 to 16, and 400 is far out. An own text is still kept for
  // such a kind, but without a preset its display time is 0.
  for (int kind : {-1, 17, 400}) {
    VexoGenericPopupEvent popup(kind);
    ToasterPopupInfo info = popup.getToasterInfo();
    EXPECT_STREQ("", info.text);
    EXPECT_EQ(0, info.displayTime);
    VexoGenericPopupEvent own(kind, "text", nullptr, 1);
    EXPECT_STREQ("text", own.getToasterInfo().text);
    EXPECT_EQ(0, own.getToasterInfo().displayTime);
  }
  // Three kinds with two events each give 6 warnings. getToasterInfo runs three times per kind,
  // which would make 9, so the warning is tied to the event and not to each reading of its record.
  EXPECT_EQ(6, log.count("no notice kind"));
}

TEST(Tooltip, InstanceZeroAndEmptyTip) {
  VexoTooltipEvent empty(nullptr);
  EXPECT_EQ(nullptr, empty.getTip());
  EXPECT_EQ(0, empty.backgroundInstanceNumber);
  VexoTooltipEvent tip("Ambrel Pro: 3 of 8 frames");
  EXPECT_STREQ("Ambrel Pro: 3 of 8 frames", tip.getTip());
  EXPECT_EQ("Vexo-MSG:STATUS_TOOLTIP\nVexo-Tooltip:Ambrel Pro: 3 of 8 frames\nVexo-MSGEND:\n",
            samples::frame(&tip));
  std::unique_ptr<VexoMetaMessage> meta(tip.serialize());
  // Puts 5 on the message to show that the event read back ignores it and keeps instance 0.
  meta->setBackgroundInstanceNumber(5);
  VexoTooltipEvent back(meta.get());
  EXPECT_EQ(0, back.backgroundInstanceNumber);
  EXPECT_STREQ("Ambrel Pro: 3 of 8 frames", back.getTip());
}

// The field values come from samples::make, so a change there must be repeated in these texts. The
// preview type and render type events share one message name and differ only in their key line.
TEST(LocalEvents, TextForms) {
  struct Case {
    int type;
    const char* text;
  } cases[] = {
      {kVexoNewPreviewTypeEvent, "Vexo-MSG:NEW_PREVIEW_TYPE\nVexo-PREVIEW_TYPE_KEY:1\nVexo-MSGEND:\n"},
      {kVexoNewRenderTypeEvent, "Vexo-MSG:NEW_PREVIEW_TYPE\nVexo-RENDER_TYPE_KEY:2\nVexo-MSGEND:\n"},
      {kVexoProgressUpdateEvent,
       "Vexo-MSG:PROGRESS_UPDATE\nVexo-AMB_ACT_KEY:2\nVexo-COMP_NAME_KEY:Comp: final\n"
       "Vexo-RQITEM_KEY:3\nVexo-PERCENT_KEY:40\nVexo-TOTAL_FRAMES_KEY:300\n"
       "Vexo-COMPLETED_FRAMES_KEY:120\nVexo-PENDING_FRAMES_KEY:8\nVexo-MSGEND:\n"},
      {kVexoProcessDeathEvent, "Vexo-MSG:Death\nVexo-MSGEND:\n"},
      {kVexoProcessStartingEvent, "Vexo-MSG:Starting\nVexo-MSGEND:\n"},
      {kVexoEnabledEvent, "Vexo-MSG:ENABLED\nVexo-MSGEND:\n"},
      {kVexoDisabledEvent, "Vexo-MSG:DISABLED\nVexo-MSGEND:\n"},
      {kVexoUpdateAvailableEvent, "Vexo-MSG:UPDATE_AVAIL\nVexo-MSGEND:\n"},
      {kVexoProtocolFrameRenderCleanupEvent, "Vexo-MSG:FrameRenderCleanup\nVexo-MSGEND:\n"},
      {kPreviewCleanupBGEvent, "Vexo-MSG:VEXO_PREVIEW_CLEANUP_CMD\nVexo-MSGEND:\n"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<VexoIPCEvent> e = samples::make(c.type);
    EXPECT_EQ(c.text, samples::frame(e.get())) << c.type;
  }
  EXPECT_EQ(0, PreviewCleanupBGEvent().backgroundInstanceNumber);
}
