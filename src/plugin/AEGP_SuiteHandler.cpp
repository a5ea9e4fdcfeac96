/*
 * Hands out the host's function suites, acquiring each on first use and keeping its pointer in
 * m_slots until the handler is destroyed. Each accessor passes its slot, suite name, version and
 * source line to slot(), which reports the call to threadTrack and then returns the kept pointer
 * or loads one. A required suite that cannot be had raises AEGP_MissingSuiteException, while an
 * optional one gives null, which the caller must test for. The destructor gives back the suites
 * held, so pointers from the accessors must not outlive the handler.
 */
#include "AEGP_SuiteHandler.h"

#include <stdio.h>
#include <string.h>

#include "Vexo_Logging.h"
#include "Vexo_Thread.h"

AEGP_SuiteHandler::AEGP_SuiteHandler(const SPBasicSuite* basic) : m_basic(basic) {
  // Null marks a suite not yet acquired, so the slots must be cleared before any accessor or
  // release runs.
  memset(m_slots, 0, sizeof m_slots);
  // Throws, so no handler ever exists without a basic suite; nothing has been acquired by then
  // that would need releasing.
  if (!basic) MissingSuiteError();
  // Only an unset id, -1, is filled in; one already recorded stays. The first handler should
  // therefore be built on the idle thread.
  if (idleThreadId == -1) idleThreadId = getCurrentThread();
  vexo_logAlways("IDLE Thread is: %d", idleThreadId);
}

AEGP_SuiteHandler::~AEGP_SuiteHandler() {
  // Must run while m_basic is still set, because ReleaseSuite does nothing without it.
  ReleaseAllSuites();
  memset(m_slots, 0, sizeof m_slots);
  m_basic = nullptr;
}

// Never returns, which is why LoadSuite can promise a non-null pointer.
void AEGP_SuiteHandler::MissingSuiteError() { throw AEGP_MissingSuiteException{A_Err_MISSING_SUITE}; }

// Turns a failed acquisition into null instead of an exception, for suite versions that some hosts
// lack.
const void* AEGP_SuiteHandler::LoadOptionalSuite(const char* name, A_long version) {
  const void* suite = nullptr;
  if (!m_basic || m_basic->AcquireSuite(name, version, &suite) != A_Err_NONE) return nullptr;
  return suite;
}

// Builds on LoadOptionalSuite and throws on null. The exception leaves the slot empty, so the next
// call tries again.
const void* AEGP_SuiteHandler::LoadSuite(const char* name, A_long version) {
  const void* suite = LoadOptionalSuite(name, version);
  if (!suite) MissingSuiteError();
  return suite;
}

// Name and version must be the pair used to acquire the suite, since the host identifies it by
// both.
void AEGP_SuiteHandler::ReleaseSuite(const char* name, A_long version) {
  if (m_basic) m_basic->ReleaseSuite(name, version);
}

// Expands to one block per entry of the suite list. Only filled slots are released, which balances
// the single acquisition behind each, and clearing them makes a second call do nothing.
void AEGP_SuiteHandler::ReleaseAllSuites() {
#define AMBREL_SUITE_RELEASE(acc, type, name, version, optional) \
  if (m_slots[kSlot_##acc]) {                                     \
    ReleaseSuite(name, version);                                  \
    m_slots[kSlot_##acc] = nullptr;                               \
  }
  // The release takes name and version from this list, while the accessors below spell out their
  // own. The two must agree, or a suite would be acquired as one version and released as another.
  AMBREL_SUITE_LIST(AMBREL_SUITE_RELEASE)
#undef AMBREL_SUITE_RELEASE
}

// The thread is tracked on each call, also when the pointer is already there, so a call from
// another thread is noticed beyond the first load.
const void* AEGP_SuiteHandler::slot(Slot s, const char* name, A_long version, bool optional, int line) {
  char where[256];
  // A long file path is cut to fit the buffer, which can lose the line number at the end.
  snprintf(where, sizeof where, "[%s][%d]", __FILE__, line);
  threadTrack(where);
  // A null from an optional suite is not remembered as a failure: the slot stays empty and the
  // next call asks the host again.
  if (!m_slots[s]) m_slots[s] = optional ? LoadOptionalSuite(name, version) : LoadSuite(name, version);
  return m_slots[s];
}

// One accessor per slot, each on its own line so that a side-thread call names it.
const AEGP_UtilitySuite7* AEGP_SuiteHandler::UtilitySuite7() { return static_cast<const AEGP_UtilitySuite7*>(slot(kSlot_UtilitySuite7, kAEGPUtilitySuite, 7, false, __LINE__)); }
// Shares its suite name with version 7 but has a slot of its own, so both versions can be held at
// once. Being optional, it may return null, and callers can fall back on version 7.
const AEGP_UtilitySuite11* AEGP_SuiteHandler::UtilitySuite11() { return static_cast<const AEGP_UtilitySuite11*>(slot(kSlot_UtilitySuite11, kAEGPUtilitySuite, 11, true, __LINE__)); }
const AEGP_RegisterSuite4* AEGP_SuiteHandler::RegisterSuite4() { return static_cast<const AEGP_RegisterSuite4*>(slot(kSlot_RegisterSuite4, kAEGPRegisterSuite, 4, false, __LINE__)); }
const AEGP_CommandSuite1* AEGP_SuiteHandler::CommandSuite1() { return static_cast<const AEGP_CommandSuite1*>(slot(kSlot_CommandSuite1, kAEGPCommandSuite, 1, false, __LINE__)); }
const AEGP_WorldSuite2* AEGP_SuiteHandler::WorldSuite2() { return static_cast<const AEGP_WorldSuite2*>(slot(kSlot_WorldSuite2, kAEGPWorldSuite, 2, false, __LINE__)); }
// Optional companion of the required version 2.
const AEGP_WorldSuite3* AEGP_SuiteHandler::WorldSuite3() { return static_cast<const AEGP_WorldSuite3*>(slot(kSlot_WorldSuite3, kAEGPWorldSuite, 3, true, __LINE__)); }
const PF_WorldSuite1* AEGP_SuiteHandler::PFWorldSuite1() { return static_cast<const PF_WorldSuite1*>(slot(kSlot_PFWorldSuite1, kPFWorldSuite, 1, false, __LINE__)); }
// Optional companion of the required version 1.
const PF_WorldSuite2* AEGP_SuiteHandler::PFWorldSuite2() { return static_cast<const PF_WorldSuite2*>(slot(kSlot_PFWorldSuite2, kPFWorldSuite, 2, true, __LINE__)); }
const PF_WorldTransformSuite1* AEGP_SuiteHandler::PFWorldTransformSuite1() { return static_cast<const PF_WorldTransformSuite1*>(slot(kSlot_PFWorldTransformSuite1, kPFWorldTransformSuite, 1, false, __LINE__)); }
const PF_ANSISuite1* AEGP_SuiteHandler::ANSICallbacksSuite1() { return static_cast<const PF_ANSISuite1*>(slot(kSlot_ANSICallbacksSuite1, kPFANSISuite, 1, false, __LINE__)); }
// Optional with no older version here to fall back on, so callers must manage without it when it
// is null.
const AEGP_RAMPreviewSuite1* AEGP_SuiteHandler::RAMPreviewSuite1() { return static_cast<const AEGP_RAMPreviewSuite1*>(slot(kSlot_RAMPreviewSuite1, kAEGPRAMPreviewSuite, 1, true, __LINE__)); }
const AEGP_RenderOptionsSuite1* AEGP_SuiteHandler::RenderOptionsSuite1() { return static_cast<const AEGP_RenderOptionsSuite1*>(slot(kSlot_RenderOptionsSuite1, kAEGPRenderOptionsSuite, 1, false, __LINE__)); }
// Optional companion of the required version 1.
const AEGP_RenderOptionsSuite3* AEGP_SuiteHandler::RenderOptionsSuite3() { return static_cast<const AEGP_RenderOptionsSuite3*>(slot(kSlot_RenderOptionsSuite3, kAEGPRenderOptionsSuite, 3, true, __LINE__)); }
const AEGP_RenderSuite2* AEGP_SuiteHandler::RenderSuite2() { return static_cast<const AEGP_RenderSuite2*>(slot(kSlot_RenderSuite2, kAEGPRenderSuite, 2, false, __LINE__)); }
const AEGP_RenderQueueSuite1* AEGP_SuiteHandler::RenderQueueSuite1() { return static_cast<const AEGP_RenderQueueSuite1*>(slot(kSlot_RenderQueueSuite1, kAEGPRenderQueueSuite, 1, false, __LINE__)); }
const AEGP_RQItemSuite3* AEGP_SuiteHandler::RQItemSuite3() { return static_cast<const AEGP_RQItemSuite3*>(slot(kSlot_RQItemSuite3, kAEGPRQItemSuite, 3, false, __LINE__)); }
// Optional companion of the required version 3.
const AEGP_RQItemSuite4* AEGP_SuiteHandler::RQItemSuite4() { return static_cast<const AEGP_RQItemSuite4*>(slot(kSlot_RQItemSuite4, kAEGPRQItemSuite, 4, true, __LINE__)); }
const AEGP_OutputModuleSuite1* AEGP_SuiteHandler::OutputModuleSuite1() { return static_cast<const AEGP_OutputModuleSuite1*>(slot(kSlot_OutputModuleSuite1, kAEGPOutputModuleSuite, 1, false, __LINE__)); }
const AEGP_PersistentDataSuite1* AEGP_SuiteHandler::PersistentDataSuite1() { return static_cast<const AEGP_PersistentDataSuite1*>(slot(kSlot_PersistentDataSuite1, kAEGPPersistentDataSuite, 1, false, __LINE__)); }
// Required, so readSettingsProjectPath can use the pointer without a null test.
const AEGP_ProjSuite5* AEGP_SuiteHandler::ProjSuite5() { return static_cast<const AEGP_ProjSuite5*>(slot(kSlot_ProjSuite5, kAEGPProjSuite, 5, false, __LINE__)); }
const AEGP_ItemSuite7* AEGP_SuiteHandler::ItemSuite7() { return static_cast<const AEGP_ItemSuite7*>(slot(kSlot_ItemSuite7, kAEGPItemSuite, 7, false, __LINE__)); }
const AEGP_CompSuite9* AEGP_SuiteHandler::CompSuite9() { return static_cast<const AEGP_CompSuite9*>(slot(kSlot_CompSuite9, kAEGPCompSuite, 9, false, __LINE__)); }
const AEGP_LayerSuite10* AEGP_SuiteHandler::LayerSuite10() { return static_cast<const AEGP_LayerSuite10*>(slot(kSlot_LayerSuite10, kAEGPLayerSuite, 10, false, __LINE__)); }
const AEGP_FootageSuite7* AEGP_SuiteHandler::FootageSuite7() { return static_cast<const AEGP_FootageSuite7*>(slot(kSlot_FootageSuite7, kAEGPFootageSuite, 7, false, __LINE__)); }
const AEGP_MemorySuite1* AEGP_SuiteHandler::MemorySuite1() { return static_cast<const AEGP_MemorySuite1*>(slot(kSlot_MemorySuite1, kAEGPMemorySuite, 1, false, __LINE__)); }
const AEGP_CollectionSuite2* AEGP_SuiteHandler::CollectionSuite2() { return static_cast<const AEGP_CollectionSuite2*>(slot(kSlot_CollectionSuite2, kAEGPCollectionSuite, 2, false, __LINE__)); }
const AEGP_EffectSuite2* AEGP_SuiteHandler::EffectSuite2() { return static_cast<const AEGP_EffectSuite2*>(slot(kSlot_EffectSuite2, kAEGPEffectSuite, 2, false, __LINE__)); }
const AEGP_IOInSuite1* AEGP_SuiteHandler::IOInSuite1() { return static_cast<const AEGP_IOInSuite1*>(slot(kSlot_IOInSuite1, kAEGPIOInSuite, 1, false, __LINE__)); }
// A further accessor needs its own slot constant and an entry in AMBREL_SUITE_LIST; without the
// entry its suite would not be released.
const AEGP_IOOutSuite1* AEGP_SuiteHandler::IOOutSuite1() { return static_cast<const AEGP_IOOutSuite1*>(slot(kSlot_IOOutSuite1, kAEGPIOOutSuite, 1, false, __LINE__)); }
