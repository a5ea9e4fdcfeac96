// Access to the host's suites.
//
// One slot per (suite, version) pair, filled on first use and released when
// the handler is destroyed. Every accessor first checks that it is called on
// the host's main thread and logs the caller's location when it is not; the
// suite is returned in either case.
#pragma once

#include "HostApi.h"

// Raised when a required suite is missing; carries the host error 512.
struct AEGP_MissingSuiteException {
  A_Err err;
};

// X(accessor, struct type, suite name, version, optional)
#define AMBREL_SUITE_LIST(X)                                                                       \
  X(UtilitySuite7, AEGP_UtilitySuite7, kAEGPUtilitySuite, 7, false)                               \
  X(UtilitySuite11, AEGP_UtilitySuite11, kAEGPUtilitySuite, 11, true)                             \
  X(RegisterSuite4, AEGP_RegisterSuite4, kAEGPRegisterSuite, 4, false)                            \
  X(CommandSuite1, AEGP_CommandSuite1, kAEGPCommandSuite, 1, false)                               \
  X(WorldSuite2, AEGP_WorldSuite2, kAEGPWorldSuite, 2, false)                                     \
  X(WorldSuite3, AEGP_WorldSuite3, kAEGPWorldSuite, 3, true)                                      \
  X(PFWorldSuite1, PF_WorldSuite1, kPFWorldSuite, 1, false)                                       \
  X(PFWorldSuite2, PF_WorldSuite2, kPFWorldSuite, 2, true)                                        \
  X(PFWorldTransformSuite1, PF_WorldTransformSuite1, kPFWorldTransformSuite, 1, false)            \
  X(ANSICallbacksSuite1, PF_ANSISuite1, kPFANSISuite, 1, false)                                   \
  X(RAMPreviewSuite1, AEGP_RAMPreviewSuite1, kAEGPRAMPreviewSuite, 1, true)                       \
  X(RenderOptionsSuite1, AEGP_RenderOptionsSuite1, kAEGPRenderOptionsSuite, 1, false)             \
  X(RenderOptionsSuite3, AEGP_RenderOptionsSuite3, kAEGPRenderOptionsSuite, 3, true)              \
  X(RenderSuite2, AEGP_RenderSuite2, kAEGPRenderSuite, 2, false)                                  \
  X(RenderQueueSuite1, AEGP_RenderQueueSuite1, kAEGPRenderQueueSuite, 1, false)                   \
  X(RQItemSuite3, AEGP_RQItemSuite3, kAEGPRQItemSuite, 3, false)                                  \
  X(RQItemSuite4, AEGP_RQItemSuite4, kAEGPRQItemSuite, 4, true)                                   \
  X(OutputModuleSuite1, AEGP_OutputModuleSuite1, kAEGPOutputModuleSuite, 1, false)                \
  X(PersistentDataSuite1, AEGP_PersistentDataSuite1, kAEGPPersistentDataSuite, 1, false)          \
  X(ProjSuite5, AEGP_ProjSuite5, kAEGPProjSuite, 5, false)                                        \
  X(ItemSuite7, AEGP_ItemSuite7, kAEGPItemSuite, 7, false)                                        \
  X(CompSuite9, AEGP_CompSuite9, kAEGPCompSuite, 9, false)                                        \
  X(LayerSuite10, AEGP_LayerSuite10, kAEGPLayerSuite, 10, false)                                  \
  X(FootageSuite7, AEGP_FootageSuite7, kAEGPFootageSuite, 7, false)                               \
  X(MemorySuite1, AEGP_MemorySuite1, kAEGPMemorySuite, 1, false)                                  \
  X(CollectionSuite2, AEGP_CollectionSuite2, kAEGPCollectionSuite, 2, false)                      \
  X(EffectSuite2, AEGP_EffectSuite2, kAEGPEffectSuite, 2, false)                                  \
  X(IOInSuite1, AEGP_IOInSuite1, kAEGPIOInSuite, 1, false)                                        \
  X(IOOutSuite1, AEGP_IOOutSuite1, kAEGPIOOutSuite, 1, false)

class AEGP_SuiteHandler {
 public:
  // Raises AEGP_MissingSuiteException for a null basic suite.
  explicit AEGP_SuiteHandler(const SPBasicSuite* basic);
  ~AEGP_SuiteHandler();
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  // Required suites raise AEGP_MissingSuiteException when missing; optional
  // ones (marked in the list) return null and stay unfilled.
#define AMBREL_SUITE_ACCESSOR(acc, type, name, version, optional) const type* acc();
  AMBREL_SUITE_LIST(AMBREL_SUITE_ACCESSOR)
#undef AMBREL_SUITE_ACCESSOR

  const void* LoadSuite(const char* name, A_long version);
  const void* LoadOptionalSuite(const char* name, A_long version);
  void ReleaseSuite(const char* name, A_long version);
  void ReleaseAllSuites();
  [[noreturn]] static void MissingSuiteError();

  const SPBasicSuite* BasicSuite() const { return m_basic; }

 private:
  enum Slot {
#define AMBREL_SUITE_SLOT(acc, type, name, version, optional) kSlot_##acc,
    AMBREL_SUITE_LIST(AMBREL_SUITE_SLOT)
#undef AMBREL_SUITE_SLOT
        kSlotCount
  };
  const void* slot(Slot s, const char* name, A_long version, bool optional, int line);

  const SPBasicSuite* m_basic;
  const void* m_slots[kSlotCount];
};
