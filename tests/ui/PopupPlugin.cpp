// A small plug-in for comphost that shows the render progress window the
// way a render job does, so a process test can drive it from a script:
//   menu "Popup Show"     makes and shows the window (the job's start)
//   menu "Popup Hide"     deletes it (the job's end) and reports how often
//                         the listener was told and on which thread
//   item "Popup Told"     enabled once the listener was told
//   item "Popup Clicked"  enabled once a scripted Stop click reached an
//                         inactive button (as the record shows it)
// Each idle call pumps the plug-in's windows and polls the window.
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "HostApi.h"
#include "VexoModalAlerts.h"
#include "VexoRenderPopup.h"
#include "ui/Kit.h"

namespace {

class Listener : public VexoRenderPopupListener {
 public:
  void VexoRenderPopup_Stop() override {
    if (std::this_thread::get_id() == mainThread) onMainThread = true;
    ++calls;
  }
  std::thread::id mainThread;
  std::atomic<int> calls{0};
  std::atomic<bool> onMainThread{false};
};

struct State {
  AEGP_PluginID id = 0;
  const AEGP_UtilitySuite7* utility = nullptr;
  const AEGP_CommandSuite1* command = nullptr;
  AEGP_Command show = 0, hide = 0, told = 0, clicked = 0;
  VexoRenderPopup* popup = nullptr;
  Listener listener;
};
State* gState = nullptr;

void report(const std::string& text) { gState->utility->AEGP_ReportInfo(gState->id, text.c_str()); }

bool secondClickRecorded() {
  const char* record = getenv("AMBREL_UI_RECORD");
  if (!record) return false;
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("\tStop\tinactive\n") != std::string::npos;
}

A_Err idleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long* maxSleep) {
  ui::plugin::pump();
  if (gState->popup) gState->popup->doMessageLoop();
  *maxSleep = 10;
  return A_Err_NONE;
}

A_Err updateMenuHook(AEGP_GlobalRefcon, AEGP_UpdateMenuRefcon, AEGP_WindowType) {
  State& s = *gState;
  s.command->AEGP_EnableCommand(s.show);
  s.command->AEGP_EnableCommand(s.hide);
  if (s.listener.calls > 0) {
    s.command->AEGP_EnableCommand(s.told);
  } else {
    s.command->AEGP_DisableCommand(s.told);
  }
  if (secondClickRecorded()) {
    s.command->AEGP_EnableCommand(s.clicked);
  } else {
    s.command->AEGP_DisableCommand(s.clicked);
  }
  return A_Err_NONE;
}

A_Err commandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority,
                  A_Boolean alreadyHandled, A_Boolean* handled) {
  State& s = *gState;
  if (alreadyHandled) return A_Err_NONE;
  if (command == s.show && !s.popup) {
    s.popup = new VexoRenderPopup(&s.listener);
    s.popup->show();
    *handled = 1;
  } else if (command == s.hide && s.popup) {
    delete s.popup;
    s.popup = nullptr;
    report("listener told " + std::to_string(s.listener.calls.load()) + " time(s), on the main thread: " +
           (s.listener.onMainThread ? "yes" : "no"));
    *handled = 1;
  }
  return A_Err_NONE;
}

A_Err deathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) {
  delete gState->popup;
  gState->popup = nullptr;
  vexoDetachUI();
  return A_Err_NONE;
}

void insert(AEGP_Command* cmd, const char* name) {
  gState->command->AEGP_GetUniqueCommand(cmd);
  gState->command->AEGP_InsertMenuCommand(*cmd, name, AEGP_Menu_COMPOSITION, AEGP_MENU_INSERT_AT_BOTTOM);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) A_Err GPMain_Vexo(SPBasicSuite* basic, A_long, A_long,
                                                                    const A_char* filePath, const A_char*,
                                                                    AEGP_PluginID id, AEGP_GlobalRefcon*) {
  if (getenv("VEXO_BKGRND_INSTANCE")) return A_Err_NONE;
  gState = new State;
  gState->id = id;
  gState->listener.mainThread = std::this_thread::get_id();
  const void* p = nullptr;
  if (basic->AcquireSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7, &p) != A_Err_NONE) return A_Err_MISSING_SUITE;
  gState->utility = static_cast<const AEGP_UtilitySuite7*>(p);
  if (basic->AcquireSuite(kAEGPCommandSuite, kAEGPCommandSuiteVersion1, &p) != A_Err_NONE) return A_Err_MISSING_SUITE;
  gState->command = static_cast<const AEGP_CommandSuite1*>(p);
  if (basic->AcquireSuite(kAEGPRegisterSuite, kAEGPRegisterSuiteVersion4, &p) != A_Err_NONE) return A_Err_MISSING_SUITE;
  const auto* reg = static_cast<const AEGP_RegisterSuite4*>(p);
  vexoAttachUI(filePath);
  insert(&gState->show, "Popup Show");
  insert(&gState->hide, "Popup Hide");
  insert(&gState->told, "Popup Told");
  insert(&gState->clicked, "Popup Clicked");
  A_Err err = reg->AEGP_RegisterIdleHook(id, idleHook, nullptr);
  if (!err) err = reg->AEGP_RegisterDeathHook(id, deathHook, nullptr);
  if (!err) err = reg->AEGP_RegisterCommandHook(id, AEGP_HP_BeforeHost, AEGP_Command_ALL, commandHook, nullptr);
  if (!err) err = reg->AEGP_RegisterUpdateMenuHook(id, updateMenuHook, nullptr);
  return err;
}
