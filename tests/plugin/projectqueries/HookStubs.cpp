// The host hooks live beside the plug-in's own entry point, which the tests
// and the test plug-in do not link; the shell only hands them to the host.
// Weak, so that a definition elsewhere wins.
#include "HostApi.h"

extern "C" {
__attribute__((weak)) A_Err vexo_UpdateMenuHook(AEGP_GlobalRefcon, AEGP_UpdateMenuRefcon, AEGP_WindowType) {
  return A_Err_NONE;
}
__attribute__((weak)) A_Err vexo_CommandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command, AEGP_HookPriority,
                                             A_Boolean, A_Boolean*) {
  return A_Err_NONE;
}
__attribute__((weak)) A_Err vexo_IdleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long*) { return A_Err_NONE; }
__attribute__((weak)) A_Err vexo_DeathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) { return A_Err_NONE; }
}
