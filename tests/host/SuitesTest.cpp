// Conformance of comphost's suites, called through the basic suite as a
// plug-in calls them, with no plug-in loaded.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "HostTestSupport.h"

using namespace comphost;
using hosttest::HostUnderTest;

namespace {

// ---- basic suite, suite list, release presets ------------------------------

struct PairCase {
  // Spelled out in the table instead of using constants such as kAEGPUtilitySuite, so the test
  // also pins the exact text that a plug-in passes.
  const char* name;
  A_long version;
  // offered in 6.5, 7, 7.0.1, 8
  bool offered[4];
};

// The four flags stand in the order of kReleases. For example, "AEGP Render Options Suite" 3 is
// refused in 6.5 and 7 and offered in 7.0.1 and 8. A further release needs a flag in each row
// here, a row in kReleases and a higher loop limit in the test.
const PairCase kPairs[] = {
    {"SP Suites Suite", 2, {true, true, true, true}},
    {"AEGP Utility Suite", 7, {true, true, true, true}},
    {"AEGP Utility Suite", 11, {false, false, false, true}},
    {"AEGP Register Suite", 4, {true, true, true, true}},
    {"AEGP Command Suite", 1, {true, true, true, true}},
    {"AEGP Persistent Data Suite", 1, {true, true, true, true}},
    {"AEGP Memory Suite", 1, {true, true, true, true}},
    {"AEGP Proj Suite", 5, {true, true, true, true}},
    {"AEGP Item Suite", 7, {true, true, true, true}},
    {"AEGP Comp Suite", 9, {true, true, true, true}},
    {"AEGP Layer Suite", 10, {true, true, true, true}},
    {"AEGP Footage Suite", 7, {true, true, true, true}},
    {"AEGP Collection Suite", 2, {true, true, true, true}},
    {"AEGP Effect Suite", 2, {true, true, true, true}},
    {"AEGP Render Queue Suite", 1, {true, true, true, true}},
    {"AEGP Render Queue Item Suite", 3, {true, true, true, true}},
    {"AEGP Render Queue Item Suite", 4, {false, false, false, true}},
    {"AEGP Output Module Suite", 1, {true, true, true, true}},
    {"AEGP Render Options Suite", 1, {true, true, true, true}},
    {"AEGP Render Options Suite", 3, {false, false, true, true}},
    {"AEGP Render Suite", 2, {true, true, true, true}},
    {"AEGP RAM Preview Suite", 1, {false, true, true, true}},
    {"AEGP World Suite", 2, {true, true, true, true}},
    {"AEGP World Suite", 3, {false, true, true, true}},
    {"AEGP IO In Suite", 1, {true, true, true, true}},
    {"AEGP IO Out Suite", 1, {true, true, true, true}},
    {"PF World Suite", 1, {true, true, true, true}},
    {"PF World Suite", 2, {false, true, true, true}},
    {"PF World Transform Suite", 1, {true, true, true, true}},
    {"PF ANSI Suite", 1, {true, true, true, true}},
    // Unknown names and versions
    {"AEGP Utility Suite", 8, {false, false, false, false}},
    {"AEGP Nonexistent Suite", 1, {false, false, false, false}},
};

struct ReleaseCase {
  Release release;
  // Release 7.0.1 reports 7 and 0, the same as 7, so these two numbers alone do not tell them
  // apart; the offered suites do.
  A_long major, minor;
  // Folder below "Adobe/After Effects" in the preferences path. Release 6.5 expects "7.0" here,
  // not a folder of its own.
  const char* prefsFolder;
  const char* background;
};

// The position of a row is also the index into PairCase::offered, so the rows must not be
// reordered alone.
const ReleaseCase kReleases[] = {
    {Release::R6_5, 6, 5, "7.0", "After Effects"},
    {Release::R7, 7, 0, "7.0", "After Effects"},
    {Release::R7_0_1, 7, 0, "7.0", "After Effects"},
    {Release::R8, 8, 0, "8.0", "aerendercore"},
};

// Builds one host per release and tries each pair on it, so a suite that leaks into the wrong
// preset shows up as well as one that is lacking.
TEST(ReleasePresets, SuitesVersionsAndNamesPerRelease) {
  for (size_t r = 0; r < 4; ++r) {
    const ReleaseCase& rc = kReleases[r];
    SCOPED_TRACE(releaseInfo(rc.release).name);
    HostUnderTest h(hosttest::noUiOptions(rc.release));
    ASSERT_TRUE(h.started()) << h.startError();
    const SPBasicSuite* basic = h->basicSuite();
    for (const PairCase& pc : kPairs) {
      SCOPED_TRACE(std::string(pc.name) + " " + std::to_string(pc.version));
      // Starts as a non-null marker. The null check after a refused call then proves that
      // AcquireSuite cleared the pointer and did not merely leave it alone.
      const void* table = reinterpret_cast<const void*>(1);
      A_Err err = basic->AcquireSuite(pc.name, pc.version, &table);
      if (pc.offered[r]) {
        EXPECT_EQ(A_Err_NONE, err);
        EXPECT_NE(nullptr, table);
        // Gives back the acquisition just made, so that the pair is balanced before the next one
        // is tried.
        EXPECT_EQ(A_Err_NONE, basic->ReleaseSuite(pc.name, pc.version));
      } else {
        EXPECT_EQ(A_Err_MISSING_SUITE, err);
        EXPECT_EQ(nullptr, table);
      }
    }
    EXPECT_EQ(rc.major, h->release().major);
    EXPECT_EQ(rc.minor, h->release().minor);
    EXPECT_STREQ(rc.background, h->release().backgroundName);
    EXPECT_TRUE(hosttest::contains(h->prefs().paths().prefsFile,
                                   std::string("/Adobe/After Effects/") + rc.prefsFolder + "/"));
  }
}

TEST(BasicSuite, CountsAcquisitionsAndRefusesUnbalancedReleases) {
  HostUnderTest h(hosttest::noUiOptions());
  const SPBasicSuite* basic = h->basicSuite();
  const void* a = nullptr;
  const void* b = nullptr;
  ASSERT_EQ(A_Err_NONE, basic->AcquireSuite(kAEGPUtilitySuite, 7, &a));
  ASSERT_EQ(A_Err_NONE, basic->AcquireSuite(kAEGPUtilitySuite, 7, &b));
  // The second acquisition hands out the same table and only raises the count.
  EXPECT_EQ(a, b);
  EXPECT_EQ(2, h->suites().acquisitions(kAEGPUtilitySuite, 7));
  EXPECT_EQ(A_Err_NONE, basic->ReleaseSuite(kAEGPUtilitySuite, 7));
  EXPECT_EQ(A_Err_NONE, basic->ReleaseSuite(kAEGPUtilitySuite, 7));
  // Two acquisitions allow two releases. The third is refused and the count stays at 0 instead of
  // going negative.
  EXPECT_EQ(A_Err_GENERIC, basic->ReleaseSuite(kAEGPUtilitySuite, 7));
  EXPECT_EQ(0, h->suites().acquisitions(kAEGPUtilitySuite, 7));
  EXPECT_EQ(A_Err_GENERIC, basic->ReleaseSuite("AEGP Nonexistent Suite", 1));
  // Null arguments
  EXPECT_EQ(A_Err_PARAMETER, basic->AcquireSuite(kAEGPUtilitySuite, 7, nullptr));
  EXPECT_EQ(A_Err_PARAMETER, basic->AcquireSuite(nullptr, 7, &a));
  // a still pointed at the Utility table before the call with the null name, so a refused call
  // clears the result when there is a place for it.
  EXPECT_EQ(nullptr, a);
  // One table serves every version of a suite.
  const void* w2 = nullptr;
  const void* w3 = nullptr;
  ASSERT_EQ(A_Err_NONE, basic->AcquireSuite(kAEGPWorldSuite, 2, &w2));
  // Version 3 is not offered in 6.5, so this relies on noUiOptions choosing a later release by
  // default.
  ASSERT_EQ(A_Err_NONE, basic->AcquireSuite(kAEGPWorldSuite, 3, &w3));
  EXPECT_EQ(w2, w3);
}

// Four threads make 200 acquire and release pairs each on the same suite. A lost update of the
// shared count would show as a refused release or as a count other than 0 at the end.
TEST(BasicSuite, AcquiresFromOtherThreads) {
  HostUnderTest h(hosttest::noUiOptions());
  const SPBasicSuite* basic = h->basicSuite();
  // The threads only add to this counter; the expectation itself is checked on the main thread
  // after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captures locals by reference, which holds because all threads are joined before the test
    // function leaves.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const void* p = nullptr;
        // A call that reports success but gives no table counts as a failure too.
        if (basic->AcquireSuite(kAEGPUtilitySuite, 7, &p) || !p) ++failures;
        if (basic->ReleaseSuite(kAEGPUtilitySuite, 7)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, h->suites().acquisitions(kAEGPUtilitySuite, 7));
}

TEST(SuiteSwitches, TurnOptionalSuitesOnAndOffAgainstThePreset) {
  HostOptions o = hosttest::noUiOptions(Release::R7_0_1);
  // Both switches go against the 7.0.1 preset, which offers the RAM Preview suite and lacks
  // version 4 of the render queue item suite. The World Suite check below shows that a pair
  // without a switch keeps its preset.
  o.suiteSwitches = {{kAEGPRAMPreviewSuite, 1, false}, {kAEGPRQItemSuite, 4, true}};
  HostUnderTest h(o);
  ASSERT_TRUE(h.started()) << h.startError();
  EXPECT_FALSE(h->suites().offered(kAEGPRAMPreviewSuite, 1));
  EXPECT_TRUE(h->suites().offered(kAEGPRQItemSuite, 4));
  EXPECT_TRUE(h->suites().offered(kAEGPWorldSuite, 3));

  HostOptions bad = hosttest::noUiOptions();
  // A switch for an unknown suite is not ignored. The start fails, and the message names the
  // suite.
  bad.suiteSwitches = {{"AEGP Nonexistent Suite", 1, true}};
  HostUnderTest refused(bad);
  EXPECT_FALSE(refused.started());
  EXPECT_TRUE(hosttest::contains(refused.startError(), "AEGP Nonexistent Suite"));
}

// Fills the one entry of the marker table. The test compares only the address of the table and
// does not call this.
A_Err markerProc(int) { return 0; }

TEST(SuitesSuite, AddFindAndReleaseBalance) {
  HostUnderTest h(hosttest::noUiOptions());
  const SPBasicSuite* basic = h->basicSuite();
  auto sp = h.suite<SPSuitesSuite2>(kSPSuitesSuite, 2);
  ASSERT_NE(nullptr, sp);
  // AcquireSuite later returns this very address, so the host keeps the pointer and not a copy.
  // The table is static so that it outlives the host that refers to it.
  struct Marker {
    A_Err (*proc)(int);
  } static const marker = {markerProc};
  SPSuiteRef ref = nullptr;
  EXPECT_EQ(A_Err_NOT_FOUND, sp->FindSuite(nullptr, "Marker Suite", 1, 1, &ref));
  EXPECT_EQ(nullptr, ref);
  // Adding a suite is not an acquisition: after the one successful find below, the count is 1, not
  // 2.
  ASSERT_EQ(A_Err_NONE, sp->AddSuite(nullptr, nullptr, "Marker Suite", 1, 1, &marker, &ref));
  EXPECT_NE(nullptr, ref);
  // The same name with the same version cannot be added twice.
  EXPECT_EQ(A_Err_PARAMETER, sp->AddSuite(nullptr, nullptr, "Marker Suite", 1, 1, &marker, &ref));
  // A different internal version is not found; a find counts as acquisition.
  EXPECT_EQ(A_Err_NOT_FOUND, sp->FindSuite(nullptr, "Marker Suite", 1, 2, &ref));
  ASSERT_EQ(A_Err_NONE, sp->FindSuite(nullptr, "Marker Suite", 1, 1, &ref));
  EXPECT_EQ(1, h->suites().acquisitions("Marker Suite", 1));
  EXPECT_EQ(A_Err_NONE, basic->ReleaseSuite("Marker Suite", 1));
  // The single acquisition came from the find and was given back on the line before, so there is
  // nothing left to release.
  EXPECT_EQ(A_Err_GENERIC, basic->ReleaseSuite("Marker Suite", 1));
  const void* procs = nullptr;
  // Once added, the suite is reached through the basic suite like a built-in one.
  ASSERT_EQ(A_Err_NONE, basic->AcquireSuite("Marker Suite", 1, &procs));
  EXPECT_EQ(&marker, procs);
  // Only the global list exists; bad arguments.
  SPSuiteListRef other = reinterpret_cast<SPSuiteListRef>(&ref);
  // Null stands for the global list. A list reference that the host did not issue is refused, even
  // though the suite asked for exists.
  EXPECT_EQ(A_Err_PARAMETER, sp->FindSuite(other, "Marker Suite", 1, 1, &ref));
  EXPECT_EQ(A_Err_PARAMETER, sp->AddSuite(other, nullptr, "Other Suite", 1, 1, &marker, &ref));
  // Here the list is right and the table is null; in the next call the name is null.
  EXPECT_EQ(A_Err_PARAMETER, sp->AddSuite(nullptr, nullptr, "Other Suite", 1, 1, nullptr, &ref));
  EXPECT_EQ(A_Err_PARAMETER, sp->AddSuite(nullptr, nullptr, nullptr, 1, 1, &marker, &ref));
}

// ---- "AEGP Utility Suite" ------------------------------------------------------

TEST(UtilitySuite, UserInterfaceReportsAndIdentities) {
  struct Case {
    bool noUi;
    bool quiet;
    A_Boolean suppressed;
    bool alertShown;
    bool printed;
  };
  // Quiet errors hold back the alert but not the printed line. Without a user interface neither
  // appears, quiet or not.
  const Case cases[] = {
      {false, false, 0, true, true},
      {false, true, 0, false, true},
      {true, false, 1, false, false},
      {true, true, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noUi ? "noui" : "ui") + (c.quiet ? " quiet" : ""));
    // Each case gets a fresh host, so the quiet state started in one case does not carry over to
    // the next.
    HostUnderTest h(c.noUi ? hosttest::noUiOptions() : hosttest::uiOptions());
    hosttest::RecordingUi ui;
    if (!c.noUi) h->setUi(&ui);
    auto u = h.suite<AEGP_UtilitySuite7>(kAEGPUtilitySuite, 7);
    ASSERT_NE(nullptr, u);
    // Neither 0 nor 1, so the comparison fails if the call leaves the value unwritten.
    A_Boolean suppressed = 7;
    EXPECT_EQ(A_Err_NONE, u->AEGP_GetSuppressInteractiveUI(&suppressed));
    EXPECT_EQ(c.suppressed, suppressed);
    if (c.quiet) {
      AEGP_ErrReportState state;
      EXPECT_EQ(A_Err_NONE, u->AEGP_StartQuietErrors(&state));
    }
    // The carriage return reaches the alert unchanged. In the printed output it is escaped as a
    // backslash and an r, which keeps the report on a single line.
    EXPECT_EQ(A_Err_NONE, u->AEGP_ReportInfo(1, "Hello\rworld"));
    EXPECT_EQ(c.alertShown ? 1u : 0u, ui.alerts.size());
    if (c.alertShown) {
      EXPECT_EQ("Hello\rworld", ui.alerts[0]);
    }
    EXPECT_EQ(c.printed, hosttest::hasLine(h.output(), "report: Hello\\rworld"));
    // Starts non-null so that the null expected without a user interface has to be written by the
    // call. With one, the window reference is the address of the Ui object.
    AEGP_PlatformWindowRef window = reinterpret_cast<AEGP_PlatformWindowRef>(1);
    EXPECT_EQ(A_Err_NONE, u->AEGP_GetMainHWND(&window));
    EXPECT_EQ(c.noUi ? nullptr : static_cast<void*>(&ui), window);
  }
}

TEST(UtilitySuite, BadArgumentsAndNewIdentities) {
  HostUnderTest h(hosttest::noUiOptions());
  auto u = h.suite<AEGP_UtilitySuite7>(kAEGPUtilitySuite, 7);
  EXPECT_EQ(A_Err_PARAMETER, u->AEGP_GetSuppressInteractiveUI(nullptr));
  EXPECT_EQ(A_Err_PARAMETER, u->AEGP_ReportInfo(1, nullptr));
  EXPECT_EQ(A_Err_PARAMETER, u->AEGP_StartQuietErrors(nullptr));
  EXPECT_EQ(A_Err_PARAMETER, u->AEGP_GetMainHWND(nullptr));
  AEGP_PluginID a = 0, b = 0;
  // In this call the name is missing, in the next one the place for the new id. Each alone is
  // enough for a refusal.
  EXPECT_EQ(A_Err_PARAMETER, u->AEGP_RegisterWithAEGP(nullptr, nullptr, &a));
  EXPECT_EQ(A_Err_PARAMETER, u->AEGP_RegisterWithAEGP(nullptr, "x", nullptr));
  ASSERT_EQ(A_Err_NONE, u->AEGP_RegisterWithAEGP(nullptr, "Ambrel IO", &a));
  ASSERT_EQ(A_Err_NONE, u->AEGP_RegisterWithAEGP(nullptr, "Other", &b));
  // Ids must differ between registrations, because the host looks up the name and the memory owner
  // by id.
  EXPECT_NE(a, b);
  ASSERT_NE(nullptr, h->hooks().identity(a));
  EXPECT_EQ("Ambrel IO", h->hooks().identity(a)->name);
  // A new identity works for memory handles like any other.
  auto m = h.suite<AEGP_MemorySuite1>(kAEGPMemorySuite, 1);
  AEGP_MemHandle mh = nullptr;
  EXPECT_EQ(A_Err_NONE, m->AEGP_NewMemHandle(a, "opts", 1, AEGP_MemFlag_CLEAR, &mh));
  EXPECT_EQ(A_Err_NONE, m->AEGP_FreeMemHandle(mh));
}

TEST(UtilitySuite, OffTheMainThreadOnlyTheTriggerWorks) {
  HostUnderTest h(hosttest::noUiOptions());
  auto u = h.suite<AEGP_UtilitySuite7>(kAEGPUtilitySuite, 7);
  auto c = h.suite<AEGP_CommandSuite1>(kAEGPCommandSuite, 1);
  auto p = h.suite<AEGP_PersistentDataSuite1>(kAEGPPersistentDataSuite, 1);
  auto proj = h.suite<AEGP_ProjSuite5>(kAEGPProjSuite, 5);
  // Calls that must fail start at 0, and those that must succeed start at -1. A call that was
  // skipped would therefore fail its check and not pass by accident.
  A_Err suppress = 0, report = 0, unique = 0, blob = 0, project = 0, trigger = -1;
  const void* acquired = nullptr;
  A_Err acquire = -1;
  // The results are written from this thread and read only after the join, so they need no lock.
  std::thread t([&] {
    A_Boolean s;
    suppress = u->AEGP_GetSuppressInteractiveUI(&s);
    report = u->AEGP_ReportInfo(1, "x");
    AEGP_Command cmd;
    unique = c->AEGP_GetUniqueCommand(&cmd);
    AEGP_PersistentBlobH b;
    blob = p->AEGP_GetApplicationBlob(&b);
    AEGP_ProjectH pr;
    project = proj->AEGP_GetProjectByIndex(0, &pr);
    // Acquiring a suite is not bound to the main thread, although the functions of the acquired
    // command suite are.
    acquire = h->basicSuite()->AcquireSuite(kAEGPCommandSuite, 1, &acquired);
    trigger = u->AEGP_CauseIdleRoutinesToBeCalled();
  });
  t.join();
  // The five refused calls come from four suites, which shows that the thread check is not limited
  // to one of them.
  for (A_Err e : {suppress, report, unique, blob, project}) EXPECT_EQ(A_Err_WRONG_THREAD, e);
  EXPECT_EQ(A_Err_NONE, acquire);
  EXPECT_EQ(c, acquired);
  EXPECT_EQ(A_Err_NONE, trigger);
}

// ---- "AEGP Register Suite" and the main loop --------------------------------

struct HookLog {
  // One line of text per hook call, in call order, so a test can compare a whole sequence at once.
  std::vector<std::string> calls;
  // Read by idleA at each call, so a test can change the requested sleep while the loop is in use.
  // It takes effect only after the next call of the hook.
  A_long sleepToAsk = 10;
  // The command that commandFirst marks as handled and that nestingHook issues again. The initial
  // 0 matches none of the commands dispatched in these tests.
  int handleCommand = 0;
};
// Hooks are plain function pointers and cannot capture the fixture, so they reach the log through
// this pointer. It is valid only between SetUp and TearDown.
HookLog* gLog = nullptr;

// Logs both refcons as numbers: 42 from the identity made in SetUp and 7 from the registration
// give "idle 42 7".
A_Err idleA(AEGP_GlobalRefcon g, AEGP_IdleRefcon r, A_long* sleep) {
  gLog->calls.push_back("idle " + std::to_string(reinterpret_cast<intptr_t>(g)) + " " +
                        std::to_string(reinterpret_cast<intptr_t>(r)));
  *sleep = gLog->sleepToAsk;
  return A_Err_NONE;
}
A_Err deathA(AEGP_GlobalRefcon, AEGP_DeathRefcon) {
  gLog->calls.push_back("death");
  return A_Err_NONE;
}
// The text holds the command, the priority and the handled flag as the hook receives it. "first
// 2303 p1 a0" is a call before the host for a command that nobody has handled yet.
A_Err commandFirst(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command cmd, AEGP_HookPriority p,
                   A_Boolean already, A_Boolean* handled) {
  gLog->calls.push_back("first " + std::to_string(cmd) + " p" + std::to_string(p) + " a" +
                        std::to_string(already));
  // Sets the flag for one command only and otherwise leaves it as it was, so the value that the
  // next hook sees comes from the host.
  if (cmd == gLog->handleCommand) *handled = 1;
  return A_Err_NONE;
}
// Uses the same text form but does not touch the flag. It only observes what earlier hooks and the
// host have reported.
A_Err commandSecond(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command cmd,
                    AEGP_HookPriority p, A_Boolean already, A_Boolean*) {
  gLog->calls.push_back("second " + std::to_string(cmd) + " p" + std::to_string(p) + " a" +
                        std::to_string(already));
  return A_Err_NONE;
}
A_Err updateA(AEGP_GlobalRefcon, AEGP_UpdateMenuRefcon, AEGP_WindowType) {
  gLog->calls.push_back("update");
  return A_Err_NONE;
}

// Gives each test its own host, log and plug-in identity. The log pointer is set before the host
// is made and cleared after the host is gone, so hooks have a log for as long as the host exists.
class RegisterSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log;
    h.reset(new HostUnderTest(hosttest::noUiOptions()));
    reg = h->suite<AEGP_RegisterSuite4>(kAEGPRegisterSuite, 4);
    cmd = h->suite<AEGP_CommandSuite1>(kAEGPCommandSuite, 1);
    // The value 42 is the global refcon that hooks registered under this identity get back as
    // their first argument.
    id = (*h)->hooks().newIdentity("test", reinterpret_cast<AEGP_GlobalRefcon>(42));
  }
  void TearDown() override {
    // The host goes first, so a hook that is called while it goes down still finds the log.
    h.reset();
    gLog = nullptr;
  }
  HookLog log;
  std::unique_ptr<HostUnderTest> h;
  // Fetched again in each SetUp, since each test works with a new host.
  const AEGP_RegisterSuite4* reg = nullptr;
  const AEGP_CommandSuite1* cmd = nullptr;
  AEGP_PluginID id = 0;
};

TEST_F(RegisterSuiteTest, RefusesBadRegistrations) {
  EXPECT_EQ(A_Err_PARAMETER, reg->AEGP_RegisterIdleHook(id, nullptr, nullptr));
  // 999 is an id that was not handed out. The hook itself is good, so the id alone causes the
  // refusal.
  EXPECT_EQ(A_Err_PARAMETER, reg->AEGP_RegisterIdleHook(999, idleA, nullptr));
  EXPECT_EQ(A_Err_PARAMETER, reg->AEGP_RegisterDeathHook(id, nullptr, nullptr));
  // A good hook with a priority that is refused; the next call turns this round, with a good
  // priority and no hook.
  EXPECT_EQ(A_Err_PARAMETER, reg->AEGP_RegisterCommandHook(id, 7, 0, commandFirst, nullptr));
  EXPECT_EQ(A_Err_PARAMETER, reg->AEGP_RegisterCommandHook(id, AEGP_HP_BeforeHost, 0, nullptr,
                                                           nullptr));
  EXPECT_EQ(A_Err_PARAMETER, reg->AEGP_RegisterUpdateMenuHook(999, updateA, nullptr));
  EXPECT_EQ(A_Err_PARAMETER, reg->AEGP_RegisterIO(id, nullptr, nullptr, nullptr));
  // A refused registration must leave nothing behind that the loop could later call.
  EXPECT_EQ(0u, (*h)->hooks().idleHookCount());
}

// Covers three stages: a first call from the running loop, silence while a long sleep is in force,
// and a wake-up from another thread.
TEST_F(RegisterSuiteTest, IdleHooksRunFromTheLoopAndTheTriggerWakesIt) {
  ASSERT_EQ(A_Err_NONE, reg->AEGP_RegisterIdleHook(id, idleA, reinterpret_cast<void*>(7)));
  MainLoop& loop = (*h)->loop();
  // The loop returns as soon as the condition holds; the second argument only limits the wait if
  // the hook is not called.
  loop.runUntil([&] { return !log.calls.empty(); }, 10);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ("idle 42 7", log.calls[0]);
  // A hook asking for a long sleep is called again only when triggered.
  log.sleepToAsk = 600000;
  // The last call still asked for the short sleep of 10. One more round has to run so that the
  // hook can ask for the long one; only then does the count have to stand still.
  long before = loop.idleRounds();
  loop.runUntil([&] { return loop.idleRounds() > before; }, 10);
  before = loop.idleRounds();
  // With no condition the loop runs for the whole time given, so an idle round would have its
  // chance to happen.
  loop.runUntil(nullptr, 0.3);
  EXPECT_EQ(before, loop.idleRounds());
  auto u = h->suite<AEGP_UtilitySuite7>(kAEGPUtilitySuite, 7);
  // The thread has ended before the loop runs again, so the trigger arrives while nothing is
  // waiting. It must be remembered until the next runUntil and not be lost.
  std::thread t([u] { u->AEGP_CauseIdleRoutinesToBeCalled(); });
  t.join();
  // Without the trigger the sleep of 600000 would still hold the hook back, and the wait would end
  // at its limit with a result other than Done.
  EXPECT_EQ(MainLoop::Result::Done,
            loop.runUntil([&] { return loop.idleRounds() > before; }, 30));
}

TEST_F(RegisterSuiteTest, NoIdleCallsInsideACallIntoAPlugin) {
  ASSERT_EQ(A_Err_NONE, reg->AEGP_RegisterIdleHook(id, idleA, nullptr));
  {
    // Marks the host as being inside a call into a plug-in until the block ends. During that time
    // even an explicit trigger must not lead to an idle call.
    Host::CallbackScope inside(h->host());
    (*h)->loop().triggerIdle();
    (*h)->loop().runUntil(nullptr, 0.2);
    EXPECT_TRUE(log.calls.empty());
  }
  (*h)->loop().runUntil([&] { return !log.calls.empty(); }, 10);
  // Once the scope has ended the hook does run, so the silence before came from the scope and not
  // from a failed registration.
  EXPECT_FALSE(log.calls.empty());
}

TEST_F(RegisterSuiteTest, CommandHooksSeeEveryCommandInOrder) {
  AEGP_Command mine = 0;
  // A number of the plug-in's own, for which the host has no action. It stands beside the host
  // commands 2303 and 2166 used below.
  ASSERT_EQ(A_Err_NONE, cmd->AEGP_GetUniqueCommand(&mine));
  ASSERT_EQ(A_Err_NONE, reg->AEGP_RegisterCommandHook(id, AEGP_HP_BeforeHost, AEGP_Command_ALL,
                                                      commandFirst, nullptr));
  ASSERT_EQ(A_Err_NONE, reg->AEGP_RegisterCommandHook(id, AEGP_HP_BeforeHost, AEGP_Command_ALL,
                                                      commandSecond, nullptr));
  // A hook for one command only, after the host.
  ASSERT_EQ(A_Err_NONE,
            reg->AEGP_RegisterCommandHook(id, AEGP_HP_AfterHost, 2303, commandSecond, nullptr));
  // commandFirst claims only this command. For 2303 the flag stays clear, so the command goes on
  // to the host.
  log.handleCommand = mine;
  Commands::Outcome outcome;
  EXPECT_EQ(A_Err_NONE, (*h)->commands().dispatch(mine, &outcome));
  EXPECT_TRUE(outcome.handledByHook);
  EXPECT_EQ(A_Err_NONE, (*h)->commands().dispatch(2303, &outcome));
  EXPECT_FALSE(outcome.handledByHook);
  EXPECT_EQ("Close All Windows: nothing to do", outcome.hostAction);
  const std::string m = std::to_string(mine);
  // For the plug-in's command the first hook sees a0 and claims it, and the second is still
  // called, with a1. For 2303 both early hooks see a0, the host then acts, and the late hook gets
  // p0 and a1. The late hook is missing from the first command because it was registered for 2303
  // only.
  std::vector<std::string> expected = {"first " + m + " p1 a0", "second " + m + " p1 a1",
                                       "first 2303 p1 a0", "second 2303 p1 a0",
                                       "second 2303 p0 a1"};
  EXPECT_EQ(expected, log.calls);
  // A host command that needs a file panel in a host without dialogs, and
  // unknown numbers. The hooks after the host's are told that it did
  // nothing.
  ASSERT_EQ(A_Err_NONE,
            reg->AEGP_RegisterCommandHook(id, AEGP_HP_AfterHost, 2166, commandSecond, nullptr));
  log.calls.clear();
  EXPECT_EQ(A_Err_NOT_NOW, (*h)->commands().dispatch(2166, &outcome));
  EXPECT_EQ("Import File...: no file chosen", outcome.hostAction);
  // The late hook gets a0 here, unlike for 2303, because the host did not carry out the command.
  // The late hook for 2303 stays silent, as its number does not match.
  expected = {"first 2166 p1 a0", "second 2166 p1 a0", "second 2166 p0 a0"};
  EXPECT_EQ(expected, log.calls);
  // Neither a host command nor one handed out. The same holds for mine + 1 below, which lies next
  // to a valid number but was not requested.
  EXPECT_EQ(A_Err_PARAMETER, (*h)->commands().dispatch(4242, &outcome));
  EXPECT_EQ(A_Err_PARAMETER, cmd->AEGP_DoCommand(mine + 1));
}

// The same function registered twice counts as two hooks. The second shutdown must not call them
// again, so the log holds 2 entries and not 4.
TEST_F(RegisterSuiteTest, DeathHooksRunOnceAtShutdown) {
  ASSERT_EQ(A_Err_NONE, reg->AEGP_RegisterDeathHook(id, deathA, nullptr));
  ASSERT_EQ(A_Err_NONE, reg->AEGP_RegisterDeathHook(id, deathA, nullptr));
  (*h)->shutdown();
  (*h)->shutdown();
  EXPECT_EQ(2u, log.calls.size());
}

// A plug-in may fill the module description in a local variable, so the host has to hold its own
// copy of it.
TEST_F(RegisterSuiteTest, FileFormatModulesAreCopied) {
  AEIO_ModuleInfo info;
  AEIO_FunctionBlock2 block;
  memset(&info, 0, sizeof info);
  memset(&block, 0, sizeof block);
  info.sig = 0x414D425F;  // 'AMB_'
  info.flags = 0x4201004E;
  ASSERT_EQ(A_Err_NONE, reg->AEGP_RegisterIO(id, nullptr, &info, &block));
  // Changes the caller's structure after registration. If the host had kept only a pointer, the
  // signature read back below would be 0.
  info.sig = 0;
  ASSERT_EQ(1u, (*h)->hooks().ioModules().size());
  EXPECT_EQ(0x414D425Fu, (*h)->hooks().ioModules()[0].info.sig);
  EXPECT_EQ(0x4201004Eu, (*h)->hooks().ioModules()[0].info.flags);
}

// ---- "AEGP Command Suite" and menus ---------------------------------------

A_Err nestingHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command cmd, AEGP_HookPriority,
                  A_Boolean, A_Boolean* handled) {
  // Logged before the command is issued again, so the log holds one entry for each level reached.
  gLog->calls.push_back(std::to_string(cmd));
  if (cmd == gLog->handleCommand) {
    // Re-issues itself: the host stops the nesting at its limit.
    const void* p = nullptr;
    // Takes the suite from the current host, because a plain function has no access to the
    // fixture.
    Host::current()->basicSuite()->AcquireSuite(kAEGPCommandSuite, 1, &p);
    // The result is dropped on purpose of the nesting: the call that is cut off at the limit
    // reports to the innermost hook only, and the outermost AEGP_DoCommand still succeeds.
    static_cast<const AEGP_CommandSuite1*>(p)->AEGP_DoCommand(cmd);
    *handled = 1;
  }
  return A_Err_NONE;
}

TEST_F(RegisterSuiteTest, MenuItemsAndTheirStates) {
  AEGP_Command a = 0, b = 0;
  ASSERT_EQ(A_Err_NONE, cmd->AEGP_GetUniqueCommand(&a));
  ASSERT_EQ(A_Err_NONE, cmd->AEGP_GetUniqueCommand(&b));
  // Numbers are handed out one after the other, starting at a fixed first value in each new host.
  EXPECT_EQ(Commands::kFirstUniqueCommand, a);
  EXPECT_EQ(a + 1, b);
  struct Case {
    AEGP_Command command;
    const char* name;
    AEGP_MenuID menu;
    A_long after;
    A_Err expected;
  };
  // Order matters: a is inserted by the first row, so the later row "again" is a duplicate. The
  // numbers 3725 and 3728 are accepted without having been requested, but b + 5 is not. Each row
  // for b has one bad argument, a null name, another menu or another place, so b never gets an
  // item.
  const Case cases[] = {
      {a, "Ambrel Pro - Settings...", AEGP_Menu_COMPOSITION, AEGP_MENU_INSERT_AT_BOTTOM, 0},
      {3725, "Ambrel - Fast Preview                       Shift+Space", AEGP_Menu_COMPOSITION,
       AEGP_MENU_INSERT_AT_BOTTOM, 0},
      {3728, "Ambrel Pro - Add Precomp Proxy       ^Option\x11Space", AEGP_Menu_COMPOSITION,
       AEGP_MENU_INSERT_AT_BOTTOM, 0},
      {a, "again", AEGP_Menu_COMPOSITION, AEGP_MENU_INSERT_AT_BOTTOM, A_Err_PARAMETER},
      {b, nullptr, AEGP_Menu_COMPOSITION, AEGP_MENU_INSERT_AT_BOTTOM, A_Err_PARAMETER},
      {b, "other menu", 1, AEGP_MENU_INSERT_AT_BOTTOM, A_Err_PARAMETER},
      {b, "other place", AEGP_Menu_COMPOSITION, 0, A_Err_PARAMETER},
      {b + 5, "never handed out", AEGP_Menu_COMPOSITION, AEGP_MENU_INSERT_AT_BOTTOM,
       A_Err_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(c.expected, cmd->AEGP_InsertMenuCommand(c.command, c.name, c.menu, c.after));
  }
  Menus& menus = (*h)->menus();
  // Only the three accepted rows have left an item behind.
  ASSERT_EQ(3u, menus.composition().size());
  // A new item starts disabled and stays so until the plug-in enables it.
  EXPECT_FALSE(menus.item(a)->enabled);
  EXPECT_EQ(A_Err_NONE, cmd->AEGP_EnableCommand(a));
  EXPECT_EQ(A_Err_NONE, cmd->AEGP_CheckMarkMenuCommand(a, 1));
  EXPECT_TRUE(menus.item(a)->enabled);
  EXPECT_TRUE(menus.item(a)->checked);
  EXPECT_EQ(A_Err_NONE, cmd->AEGP_DisableCommand(a));
  EXPECT_FALSE(menus.item(a)->enabled);
  // b is a valid number without a menu item, which gives NOT_FOUND and not PARAMETER.
  EXPECT_EQ(A_Err_NOT_FOUND, cmd->AEGP_EnableCommand(b));
  EXPECT_EQ(A_Err_NOT_FOUND, cmd->AEGP_DisableCommand(b));
  EXPECT_EQ(A_Err_NOT_FOUND, cmd->AEGP_CheckMarkMenuCommand(b, 1));
  // Texts are kept byte for byte.
  EXPECT_EQ("Ambrel Pro - Add Precomp Proxy       ^Option\x11Space", menus.item(3728)->name);
  EXPECT_EQ(A_Err_PARAMETER, cmd->AEGP_GetUniqueCommand(nullptr));
}

// The hook issues its own command again without end, so only the host's limit stops the recursion.
TEST_F(RegisterSuiteTest, DoCommandNestsUpToALimit) {
  AEGP_Command mine = 0;
  cmd->AEGP_GetUniqueCommand(&mine);
  log.handleCommand = mine;
  ASSERT_EQ(A_Err_NONE, reg->AEGP_RegisterCommandHook(id, AEGP_HP_BeforeHost, AEGP_Command_ALL,
                                                      nestingHook, nullptr));
  EXPECT_EQ(A_Err_NONE, cmd->AEGP_DoCommand(mine));
  // The hook ran exactly kMaxNesting times, the outermost call included.
  EXPECT_EQ(static_cast<size_t>(Commands::kMaxNesting), log.calls.size());
}

// Works on a Menus object alone, without a host. An item can be found by its full text, by the
// text as shown, or by its label, the part before a run of two or more spaces.
TEST(Menus, FindsItemsByTextShownTextOrLabel) {
  Menus menus;
  ASSERT_EQ(A_Err_NONE, menus.insert(10000, "Ambrel Pro - Settings...", 5, -1));
  ASSERT_EQ(A_Err_NONE, menus.insert(3725, "Ambrel - Fast Preview                       Shift+Space", 5, -1));
  // The stored byte 0x11 is shown as the Command sign, U+2318. The item must therefore also be
  // found by the shown text, which has the three UTF-8 bytes E2 8C 98 in that place.
  ASSERT_EQ(A_Err_NONE, menus.insert(3732, "Ambrel Pro - Commit To Disk           ^\x11Space", 5, -1));
  ASSERT_EQ(A_Err_NONE, menus.insert(10001, "Twin", 5, -1));
  ASSERT_EQ(A_Err_NONE, menus.insert(10002, "Twin   x", 5, -1));
  struct Case {
    const char* text;
    Menus::Match match;
    AEGP_Command command;
  };
  // "Ambrel" is not found although several items begin with it: a single space does not end a
  // label, and a mere beginning does not match.
  const Case cases[] = {
      {"Ambrel Pro - Settings...", Menus::Match::Found, 10000},
      {"Ambrel - Fast Preview", Menus::Match::Found, 3725},
      {"Ambrel - Fast Preview                       Shift+Space", Menus::Match::Found, 3725},
      {"Ambrel Pro - Commit To Disk           ^\xE2\x8C\x98Space", Menus::Match::Found, 3732},
      {"Ambrel Pro - Commit To Disk", Menus::Match::Found, 3732},
      {"Twin", Menus::Match::Found, 10001},  // exact text wins over a label
      {"Ambrel", Menus::Match::NotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MenuItem* item = nullptr;
    EXPECT_EQ(c.match, menus.find(c.text, &item));
    // The item is looked at only after a match; for the other results the test makes no demand on
    // it.
    if (c.match == Menus::Match::Found) {
      EXPECT_EQ(c.command, item->command);
    }
  }
  ASSERT_EQ(A_Err_NONE, menus.insert(10003, "Twin   y", 5, -1));
  const MenuItem* item = nullptr;
  // Two items with the label "Pair" and none whose whole text is "Pair". Unlike with "Twin", no
  // exact text decides between them, so the search reports Ambiguous instead of taking the first.
  ASSERT_EQ(A_Err_NONE, menus.insert(10004, "Pair  a", 5, -1));
  ASSERT_EQ(A_Err_NONE, menus.insert(10005, "Pair  b", 5, -1));
  EXPECT_EQ(Menus::Match::Ambiguous, menus.find("Pair", &item));
}

// ---- "AEGP Persistent Data Suite" ---------------------------------------------

class PersistentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uses a host with a user interface, the kind that creates the default preference files at its
    // start.
    h.reset(new HostUnderTest(hosttest::uiOptions()));
    // A fatal failure in SetUp makes the test framework skip the test body, so the pointers set
    // below are not used after a failed start.
    ASSERT_TRUE(h->started()) << h->startError();
    p = h->suite<AEGP_PersistentDataSuite1>(kAEGPPersistentDataSuite, 1);
    m = h->suite<AEGP_MemorySuite1>(kAEGPMemorySuite, 1);
    // The single blob that stands for the preferences; the tests pass it to each suite call.
    ASSERT_EQ(A_Err_NONE, p->AEGP_GetApplicationBlob(&blob));
    // Owner id for the memory handles that the handle test creates or receives.
    id = (*h)->hooks().newIdentity("test", nullptr);
  }
  std::unique_ptr<HostUnderTest> h;
  const AEGP_PersistentDataSuite1* p = nullptr;
  const AEGP_MemorySuite1* m = nullptr;
  AEGP_PersistentBlobH blob = nullptr;
  AEGP_PluginID id = 0;
};

TEST_F(PersistentTest, LongsAndNumbers) {
  struct Case {
    const char* section;
    const char* key;
    const char* stored;  // nullptr: missing
    // Returned when the key is missing. A stored value wins over it: the tips key holds 0 in the
    // default file, so the 5 given here is not used.
    A_long dephault;
    A_Err err;
    A_long value;
  };
  // Spaces around a whole number are accepted, but the rest of the text must belong to it. "1.5"
  // is refused and not cut to 1, and 99999999999 is refused because it exceeds the 32-bit limit of
  // 2147483647.
  const Case cases[] = {
      {"MP", "Enable MP", nullptr, 0, A_Err_NONE, 0},  // from the default file
      {"Main Pref Section", "Pref_NO_TIPS_AT_STARTUP", nullptr, 5, A_Err_NONE, 0},
      {"S", "missing", nullptr, 17, A_Err_NONE, 17},
      {"S", "negative", "-12", 0, A_Err_NONE, -12},
      {"S", "padded", " 44 ", 0, A_Err_NONE, 44},
      {"S", "text", "abc", 3, A_Err_PARAMETER, 3},
      {"S", "fraction", "1.5", 3, A_Err_PARAMETER, 3},
      {"S", "huge", "99999999999", 3, A_Err_PARAMETER, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Written straight into the preferences, past the suite, so that text can be stored which
    // AEGP_SetLong would not produce. The false marks it as text and not as binary data.
    if (c.stored) (*h)->prefs().set(c.section, c.key, {c.stored, false});
    A_long v = 3;
    EXPECT_EQ(c.err, p->AEGP_GetLong(blob, c.section, c.key, c.dephault, &v));
    // After an error only the error code is checked, so the value column does not matter in those
    // rows.
    if (!c.err) {
      EXPECT_EQ(c.value, v);
    }
  }
  // The default is returned, not stored.
  A_Boolean exists = 1;
  // The variable starts at 1, so the 0 expected below has to come from the call.
  EXPECT_EQ(A_Err_NONE, p->AEGP_DoesKeyExist(blob, "S", "missing", &exists));
  EXPECT_EQ(0, exists);
  EXPECT_EQ(A_Err_NONE, p->AEGP_SetLong(blob, "MP", "Enable MP", 1));
  A_long v = 0;
  EXPECT_EQ(A_Err_NONE, p->AEGP_GetLong(blob, "MP", "Enable MP", 0, &v));
  EXPECT_EQ(1, v);
  EXPECT_EQ(A_Err_NONE, p->AEGP_DoesKeyExist(blob, "MP", "Enable MP", &exists));
  EXPECT_EQ(1, exists);
}

// In contrast to whole numbers, "33.25xyz" reads as 33.25. Text that does not begin with a number
// is still an error and does not fall back to the default.
TEST_F(PersistentTest, FloatingPointValuesIgnoreTrailingText) {
  struct Case {
    const char* stored;
    A_Err err;
    double value;
  };
  // The first row must stay first: it reads the value from the default file, which the later rows
  // overwrite in the same host.
  const Case cases[] = {
      {nullptr, A_Err_NONE, 60.0},  // the default file's memory value
      {"45.000000", A_Err_NONE, 45.0},
      {"12.5000", A_Err_NONE, 12.5},
      {"33.25xyz", A_Err_NONE, 33.25},
      {"none", A_Err_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(default file)");
    if (c.stored) (*h)->prefs().set("Main Pref Section", Preferences::kMemoryKey, {c.stored, false});
    A_FpLong v = -1;
    EXPECT_EQ(c.err, p->AEGP_GetFpLong(blob, "Main Pref Section", Preferences::kMemoryKey, 60.0, &v));
    if (!c.err) {
      EXPECT_DOUBLE_EQ(c.value, v);
    }
  }
  A_FpLong v = 0;
  EXPECT_EQ(A_Err_NONE, p->AEGP_GetFpLong(blob, "Main Pref Section", "missing", 60.0, &v));
  EXPECT_DOUBLE_EQ(60.0, v);
}

TEST_F(PersistentTest, DataStringsAndHandles) {
  // "Device": 20 bytes, present in the default file.
  char device[20];
  // Filled with x beforehand, so the twenty zero bytes compared below must have come from the
  // stored value.
  memset(device, 'x', sizeof device);
  EXPECT_EQ(A_Err_NONE, p->AEGP_GetData(blob, "MacOS Video Preview Pref Section", "Device", 20,
                                        nullptr, device));
  EXPECT_EQ(std::string(20, '\0'), std::string(device, 20));
  char name[20] = "Card";
  EXPECT_EQ(A_Err_NONE, p->AEGP_SetData(blob, "MacOS Video Preview Pref Section", "Device", 20, name));
  // A shorter stored value is padded with zeros.
  unsigned char two[2] = {0x01, 0x02};
  EXPECT_EQ(A_Err_NONE, p->AEGP_SetData(blob, "Main Pref Section", "Pref_PURGE_EVERY_N_FRAMES", 2, two));
  // Filled with nines, so the result 01 02 00 00 shows that the last two bytes were set to zero
  // and not just left alone.
  unsigned char four[4] = {9, 9, 9, 9};
  EXPECT_EQ(A_Err_NONE, p->AEGP_GetData(blob, "Main Pref Section", "Pref_PURGE_EVERY_N_FRAMES", 4,
                                        nullptr, four));
  EXPECT_EQ(0x01, four[0]);
  EXPECT_EQ(0x02, four[1]);
  EXPECT_EQ(0, four[2]);
  EXPECT_EQ(0, four[3]);
  // Missing: the default, or not found.
  char dflt[8] = "default";
  char buf[8] = {};
  // The size of 8 covers the seven letters of "default" and its closing zero byte.
  EXPECT_EQ(A_Err_NONE, p->AEGP_GetData(blob, "Options Normal", "Nothing", 8, dflt, buf));
  EXPECT_STREQ("default", buf);
  EXPECT_EQ(A_Err_NOT_FOUND, p->AEGP_GetData(blob, "Options Normal", "Nothing", 8, nullptr, buf));
  EXPECT_EQ(A_Err_PARAMETER, p->AEGP_GetData(blob, "Options Normal", "Looping", 8, nullptr, nullptr));

  // Strings, with the buffer-size rule.
  (*h)->prefs().set("Options Normal", "From Current Time", {"yes", false});
  // "yes" needs four bytes with its closing zero, so a size of 4 just fits and a size of 3 does
  // not.
  char s[4];
  EXPECT_EQ(A_Err_NONE, p->AEGP_GetString(blob, "Options Normal", "From Current Time", nullptr, 4, s));
  EXPECT_STREQ("yes", s);
  // Starts with text so that the check can tell that the buffer was emptied. A value that does not
  // fit is not cut to "ye".
  char small[3] = "zz";
  EXPECT_EQ(A_Err_BUFFER_TOO_SMALL,
            p->AEGP_GetString(blob, "Options Normal", "From Current Time", nullptr, 3, small));
  EXPECT_STREQ("", small);
  // The key was set in "Options Normal" only, and the same key in another section is a different
  // entry. A null default means that there is none, so the result is NOT_FOUND; the next call
  // gives one and succeeds.
  EXPECT_EQ(A_Err_NOT_FOUND, p->AEGP_GetString(blob, "Options Shifted", "From Current Time", nullptr, 4, s));
  EXPECT_EQ(A_Err_NONE, p->AEGP_GetString(blob, "Options Shifted", "From Current Time", "", 4, s));
  EXPECT_STREQ("", s);
  char device8[8];
  // The stored value is 20 bytes long and the buffer 8. It still fits, because only the text up to
  // the first zero byte counts, which is 5 bytes with its end.
  EXPECT_EQ(A_Err_NONE, p->AEGP_GetString(blob, "MacOS Video Preview Pref Section", "Device",
                                          nullptr, 8, device8));
  EXPECT_STREQ("Card", device8) << "a binary value reads up to its first zero byte";

  // Handles: a copy owned by the caller; the default handle's bytes.
  AEGP_MemHandle hnd = nullptr;
  ASSERT_EQ(A_Err_NONE, p->AEGP_GetDataHandle(id, blob, "MacOS Video Preview Pref Section", "Device",
                                              nullptr, &hnd));
  A_u_long size = 0;
  EXPECT_EQ(A_Err_NONE, m->AEGP_GetMemHandleSize(hnd, &size));
  // A handle carries the whole value with its zero bytes, unlike the string call above.
  EXPECT_EQ(20u, size);
  void* ptr = nullptr;
  ASSERT_EQ(A_Err_NONE, m->AEGP_LockMemHandle(hnd, &ptr));
  EXPECT_STREQ("Card", static_cast<char*>(ptr));
  EXPECT_EQ(A_Err_NONE, m->AEGP_UnlockMemHandle(hnd));
  AEGP_MemHandle dfltHandle = nullptr, copy = nullptr;
  ASSERT_EQ(A_Err_NONE, m->AEGP_NewMemHandle(id, "d", 3, AEGP_MemFlag_CLEAR, &dfltHandle));
  // The default handle stays with the caller, and the result is a new handle. Both have to be
  // freed, which the loop at the end does.
  EXPECT_EQ(A_Err_NONE, p->AEGP_GetDataHandle(id, blob, "X", "missing", dfltHandle, &copy));
  EXPECT_NE(nullptr, copy);
  EXPECT_NE(dfltHandle, copy);
  // Starts non-null to show that a failed call sets the handle to null.
  AEGP_MemHandle none = reinterpret_cast<AEGP_MemHandle>(1);
  EXPECT_EQ(A_Err_NOT_FOUND, p->AEGP_GetDataHandle(id, blob, "X", "missing", nullptr, &none));
  EXPECT_EQ(nullptr, none);
  for (AEGP_MemHandle x : {hnd, dfltHandle, copy}) EXPECT_EQ(A_Err_NONE, m->AEGP_FreeMemHandle(x));
}

TEST_F(PersistentTest, BadBlobsAndKeys) {
  A_long v = 0;
  // The address of a local variable serves as a blob that the host did not issue. It gives
  // BAD_HANDLE, the same as a null blob, while wrong keys and null results give PARAMETER.
  AEGP_PersistentBlobH bad = reinterpret_cast<AEGP_PersistentBlobH>(&v);
  EXPECT_EQ(A_Err_BAD_HANDLE, p->AEGP_GetLong(bad, "MP", "Enable MP", 0, &v));
  EXPECT_EQ(A_Err_BAD_HANDLE, p->AEGP_SetLong(nullptr, "MP", "Enable MP", 0));
  EXPECT_EQ(A_Err_PARAMETER, p->AEGP_GetLong(blob, nullptr, "Enable MP", 0, &v));
  EXPECT_EQ(A_Err_PARAMETER, p->AEGP_GetLong(blob, "MP", "", 0, &v));
  EXPECT_EQ(A_Err_PARAMETER, p->AEGP_GetLong(blob, "MP", "Enable MP", 0, nullptr));
  EXPECT_EQ(A_Err_PARAMETER, p->AEGP_GetApplicationBlob(nullptr));
  // A size of 4 promises data, so a null data pointer is refused.
  EXPECT_EQ(A_Err_PARAMETER, p->AEGP_SetData(blob, "S", "k", 4, nullptr));
}

// ---- "AEGP Memory Suite", "PF ANSI Suite", suites not built yet --------------

TEST(MemorySuite, HandlesLocksAndBadHandles) {
  HostUnderTest h(hosttest::noUiOptions());
  auto m = h.suite<AEGP_MemorySuite1>(kAEGPMemorySuite, 1);
  AEGP_PluginID id = h->hooks().newIdentity("test", nullptr);
  AEGP_MemHandle a = nullptr;
  // The owner must be a known identity; 999 was not handed out.
  EXPECT_EQ(A_Err_PARAMETER, m->AEGP_NewMemHandle(999, "x", 1, 0, &a));
  EXPECT_EQ(A_Err_PARAMETER, m->AEGP_NewMemHandle(id, "x", 1, 0, nullptr));
  ASSERT_EQ(A_Err_NONE, m->AEGP_NewMemHandle(id, "x", 64, AEGP_MemFlag_CLEAR, &a));
  void* p1 = nullptr;
  void* p2 = nullptr;
  ASSERT_EQ(A_Err_NONE, m->AEGP_LockMemHandle(a, &p1));
  ASSERT_EQ(A_Err_NONE, m->AEGP_LockMemHandle(a, &p2));
  // Locks are counted, and a second lock gives the same address as the first.
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(std::string(64, '\0'), std::string(static_cast<char*>(p1), 64));
  EXPECT_EQ(A_Err_NONE, m->AEGP_UnlockMemHandle(a));
  EXPECT_EQ(A_Err_NONE, m->AEGP_UnlockMemHandle(a));
  // Two locks allow two unlocks. The third has nothing to undo and is refused, but the handle
  // stays usable, as the size call below shows.
  EXPECT_EQ(A_Err_PARAMETER, m->AEGP_UnlockMemHandle(a));
  A_u_long size = 0;
  EXPECT_EQ(A_Err_NONE, m->AEGP_GetMemHandleSize(a, &size));
  EXPECT_EQ(64u, size);
  // Freed while locked; afterwards the handle is unknown.
  ASSERT_EQ(A_Err_NONE, m->AEGP_LockMemHandle(a, &p1));
  EXPECT_EQ(A_Err_NONE, m->AEGP_FreeMemHandle(a));
  // Stale handles are recognized and refused, so freeing twice is an error result and not a second
  // release of the memory.
  EXPECT_EQ(A_Err_BAD_HANDLE, m->AEGP_FreeMemHandle(a));
  EXPECT_EQ(A_Err_BAD_HANDLE, m->AEGP_LockMemHandle(a, &p1));
  EXPECT_EQ(A_Err_BAD_HANDLE, m->AEGP_GetMemHandleSize(nullptr, &size));
  // Neither the refused allocations nor the freed handle may still be counted.
  EXPECT_EQ(0u, h->memory().liveCount());
}

TEST(AnsiSuite, CopiesText) {
  HostUnderTest h(hosttest::noUiOptions());
  auto a = h.suite<PF_ANSISuite1>(kPFANSISuite, 1);
  char name[32];
  // Returns an error code, unlike the C function of the same name, which returns the destination.
  EXPECT_EQ(A_Err_NONE, a->strcpy(name, "Ambrel"));
  EXPECT_STREQ("Ambrel", name);
  // A null destination is reported as an error before anything is copied.
  EXPECT_EQ(A_Err_PARAMETER, a->strcpy(nullptr, "x"));
}

}  // namespace
