// Plug-in identities and everything they register with the host: idle,
// command, update-menu and death hooks, and file-format modules. Calls into
// plug-ins are made from here, on the main thread.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "HostApiIO.h"
#include "HostApiSuites.h"

namespace comphost {

class Host;

struct PluginIdentity {
  AEGP_PluginID id = 0;
  std::string name;
  AEGP_GlobalRefcon refcon = nullptr;  // handed to every hook of this identity
};

struct IoModule {
  AEGP_PluginID id = 0;
  void* refcon = nullptr;
  AEIO_ModuleInfo info{};
  AEIO_FunctionBlock2 block{};
};

class Hooks {
 public:
  explicit Hooks(Host& host) : host_(host) {}

  AEGP_PluginID newIdentity(const std::string& name, AEGP_GlobalRefcon refcon);
  PluginIdentity* identity(AEGP_PluginID id);

  A_Err addIdleHook(AEGP_PluginID id, AEGP_IdleHook fn, AEGP_IdleRefcon refcon);
  A_Err addDeathHook(AEGP_PluginID id, AEGP_DeathHook fn, AEGP_DeathRefcon refcon);
  A_Err addCommandHook(AEGP_PluginID id, AEGP_HookPriority priority, AEGP_Command command,
                       AEGP_CommandHook fn, AEGP_CommandRefcon refcon);
  A_Err addUpdateMenuHook(AEGP_PluginID id, AEGP_UpdateMenuHook fn, AEGP_UpdateMenuRefcon refcon);
  A_Err addIoModule(AEGP_PluginID id, void* refcon, const AEIO_ModuleInfo* info,
                    const AEIO_FunctionBlock2* block);

  // Runs every idle hook; returns how many ran and the least sleep asked
  // for. Each hook starts from defaultSleepMs, which is also the answer
  // when there is no hook.
  int runIdleHooks(A_long defaultSleepMs, A_long* minSleepMs);
  // Runs the command hooks of one priority; returns whether the command is
  // handled afterwards.
  bool runCommandHooks(AEGP_Command command, AEGP_HookPriority priority, bool alreadyHandled);
  void runUpdateMenuHooks(AEGP_WindowType windowType);
  // Runs every death hook once; later calls do nothing.
  void runDeathHooks();

  size_t idleHookCount() const { return idle_.size(); }
  size_t commandHookCount() const { return command_.size(); }
  size_t updateMenuHookCount() const { return updateMenu_.size(); }
  size_t deathHookCount() const { return death_.size(); }
  const std::deque<IoModule>& ioModules() const { return io_; }
  bool deathHooksRan() const { return deathRan_; }

 private:
  struct Idle {
    AEGP_PluginID id;
    AEGP_IdleHook fn;
    AEGP_IdleRefcon refcon;
    A_Err lastErr;
  };
  struct Death {
    AEGP_PluginID id;
    AEGP_DeathHook fn;
    AEGP_DeathRefcon refcon;
  };
  struct Command {
    AEGP_PluginID id;
    AEGP_HookPriority priority;
    AEGP_Command command;
    AEGP_CommandHook fn;
    AEGP_CommandRefcon refcon;
  };
  struct UpdateMenu {
    AEGP_PluginID id;
    AEGP_UpdateMenuHook fn;
    AEGP_UpdateMenuRefcon refcon;
  };
  AEGP_GlobalRefcon refconOf(AEGP_PluginID id);

  Host& host_;
  std::deque<PluginIdentity> identities_;  // stable addresses
  AEGP_PluginID nextId_ = 1;
  std::vector<Idle> idle_;
  std::vector<Death> death_;
  std::vector<Command> command_;
  std::vector<UpdateMenu> updateMenu_;
  std::deque<IoModule> io_;
  bool deathRan_ = false;
};

}  // namespace comphost
