// In Quevane's runtime a copy knows only the types Quevane exchanges with
// the plug-in, and yields nothing for the others without a log line.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "VexoLocalEvents.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"

// Collects messages from both sides of Quevane's copy rule and asks each one for a copy of itself.
// The eventType a message carries, looked up in a set of numbers, decides whether a twin of the
// same type or a null pointer is expected, so the order of the list has no influence. A log
// capture spans the loop, which lets one check at the end cover the refusals together.
TEST(QuevaneCopy, OnlyQuevaneTypesAreCopied) {
  std::vector<std::unique_ptr<VexoIPCEvent>> messages;
  messages.emplace_back(new VexoProtocolSuicideEvent(0));                                 // 4
  messages.emplace_back(new VexoProtocolReadyEvent(0));                                   // 5
  messages.emplace_back(new VexoProtocolRQReinitializeEvent(0));                          // 32
  messages.emplace_back(new VexoProtocolRQItemStateEvent(0, "/u.aep", "/a.aep", 1, 2));   // 33
  messages.emplace_back(new VexoProtocolRQItemStatusEvent(0, "/u", "/a", 1, 2, 3, 4, 5, 6, false));
  messages.emplace_back(new VexoProtocolPauseRQReqEvent(0));                              // 35
  messages.emplace_back(new VexoProtocolResumeRQReqEvent(0));                             // 36
  messages.emplace_back(new VexoProtocolStartRQReqEvent(0));                              // 37
  messages.emplace_back(new VexoProtocolStopRQReqEvent(0));                               // 38
  messages.emplace_back(new VexoProtocolRQCopyToAEEvent(0, 3));                           // 44
  messages.emplace_back(new VexoProtocolRQCopyToAECompleteEvent(0, 3, 4, 1, 0, "ok"));    // 45
  messages.emplace_back(new TarkuProtocolAddToQVQEvent(0, "j", "/p", "/o", "d", "c", 1, 2, "/i",
                                                       {"a"}));                           // 46
  messages.emplace_back(new TarkuProtocolAddToQVQCompleteEvent(0, 1));                    // 47
  // Others, including ProtocolViolation, which Quevane sends but does not copy.
  messages.emplace_back(new VexoProtocolViolationEvent(0, "p", "e", 1));                  // 11
  messages.emplace_back(new VexoProtocolCleanupEvent(0));                                 // 3
  messages.emplace_back(new VexoProgressUpdateEvent(0, 1, "c", 1, 2, 3, 4, 5));           // 29
  messages.emplace_back(new PreviewCleanupBGEvent());                                     // 42
  messages.emplace_back(new VexoEnabledEvent(0));                                         // 13

  // A message added above whose type is copied needs its number here too, or the loop expects null
  // for it. Type 11, for example, is not in the set, so its copy has to be null.
  const std::set<int> copied = {4, 5, 32, 33, 34, 35, 36, 37, 38, 44, 45, 46, 47};
  LogCapture log;
  for (const auto& m : messages) {
    // The twin is owned here and freed at the end of each pass; a null result is fine for
    // unique_ptr.
    std::unique_ptr<VexoIPCEvent> twin(m->copy());
    if (copied.count(m->eventType)) {
      // Stops the test on null, since the next line reads through twin.
      ASSERT_TRUE(twin) << m->eventType;
      EXPECT_EQ(m->eventType, twin->eventType);
    } else {
      EXPECT_EQ(nullptr, twin) << m->eventType;
    }
  }
  EXPECT_EQ(0, log.count("Not copying"));
}
