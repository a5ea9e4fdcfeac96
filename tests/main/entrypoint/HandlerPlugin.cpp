// A plug-in for the entry-point tests that sits beside the real one: its
// command hook, registered when it is loaded (so before the real plug-in's,
// which that one registers on its first idle call), marks every command
// listed in $HANDLER_COMMANDS (decimal numbers separated by commas) as
// handled.
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "HostApi.h"

namespace {

std::set<AEGP_Command> gHandled;

A_Err commandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority, A_Boolean,
                  A_Boolean* handledP) {
  if (gHandled.count(command) && handledP) *handledP = 1;
  return A_Err_NONE;
}

}  // namespace

extern "C" AMBREL_PLUGIN_EXPORT A_Err GPMain_Vexo(struct SPBasicSuite* basic, A_long, A_long,
                                                                   const A_char*, const A_char*, AEGP_PluginID id,
                                                                   AEGP_GlobalRefcon*) {
  if (const char* list = getenv("HANDLER_COMMANDS")) {
    std::string text = list;
    size_t p = 0;
    while (p < text.size()) {
      size_t e = text.find(',', p);
      if (e == std::string::npos) e = text.size();
      long n = strtol(text.substr(p, e - p).c_str(), nullptr, 10);
      if (n > 0) gHandled.insert(static_cast<AEGP_Command>(n));
      p = e + 1;
    }
  }
  const void* suite = nullptr;
  if (basic->AcquireSuite(kAEGPRegisterSuite, kAEGPRegisterSuiteVersion4, &suite) != A_Err_NONE) return A_Err_GENERIC;
  auto reg = static_cast<const AEGP_RegisterSuite4*>(suite);
  A_Err err = reg->AEGP_RegisterCommandHook(id, AEGP_HP_BeforeHost, AEGP_Command_ALL, commandHook, nullptr);
  basic->ReleaseSuite(kAEGPRegisterSuite, kAEGPRegisterSuiteVersion4);
  return err;
}
