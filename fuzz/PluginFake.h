// The plug-in object over a small host fake, for readers that reach the host
// through the plug-in: the host offers the utility suite's idle trigger (the
// plug-in takes it when it is made) and the render suite's change test,
// whose answer the target sets; every other suite is missing.
#pragma once

#include <string.h>

#include "HostApi.h"
#include "VexoPlugin.h"

namespace fuzzsupport {

struct HostFake {
  static bool& itemChanged() {
    static bool changed = false;
    return changed;
  }
  static A_Err hasItemChanged(AEGP_ItemH, const A_Time*, const A_Time*, const AEGP_TimeStamp*, A_Boolean* changedP) {
    if (changedP) *changedP = itemChanged();
    return A_Err_NONE;
  }
  static A_Err causeIdleRoutines() { return A_Err_NONE; }
  static A_Err acquireSuite(const char* name, A_long version, const void** suiteP) {
    static AEGP_RenderSuite2 render = [] {
      AEGP_RenderSuite2 s;
      memset(&s, 0, sizeof s);
      s.AEGP_HasItemChangedSinceTimestamp = hasItemChanged;
      return s;
    }();
    static AEGP_UtilitySuite7 utility = [] {
      AEGP_UtilitySuite7 s;
      memset(&s, 0, sizeof s);
      s.AEGP_CauseIdleRoutinesToBeCalled = causeIdleRoutines;
      return s;
    }();
    *suiteP = nullptr;
    if (strcmp(name, kAEGPRenderSuite) == 0 && version == 2) *suiteP = &render;
    if (strcmp(name, kAEGPUtilitySuite) == 0 && version == 7) *suiteP = &utility;
    return *suiteP ? A_Err_NONE : A_Err_MISSING_SUITE;
  }
  static A_Err releaseSuite(const char*, A_long) { return A_Err_NONE; }
};

// Makes the process's plug-in object (a background instance's) once.
inline VexoPlugin* makePlugin() {
  static SPBasicSuite basic = {HostFake::acquireSuite, HostFake::releaseSuite};
  if (!plugin) plugin = new VexoPlugin("", 1, &basic, false);
  return plugin;
}

}  // namespace fuzzsupport
